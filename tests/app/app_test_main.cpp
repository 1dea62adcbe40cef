// Runs one registered test class (first argument) or all of them, offscreen,
// in a working directory of their own so that no settings file lands in the
// source tree.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

#include "app_fixture.h"

namespace app_test {

std::vector<std::pair<const char*, std::function<std::unique_ptr<QObject>()>>>& Registry() {
  static std::vector<std::pair<const char*, std::function<std::unique_ptr<QObject>()>>> registry;
  return registry;
}

void MakeFileOfSize(const QString& path, qint64 bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QVERIFY(file.resize(bytes));
}

QString ScreenshotDir() { return qEnvironmentVariable("TAVREL_SCREENSHOTS"); }

}  // namespace app_test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Closing a test's window must not end anything but that window.
  QApplication::setQuitOnLastWindowClosed(false);
  QTemporaryDir work;
  QDir::setCurrent(work.path());

  const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
  std::vector<char*> args{argv[0]};
  for (int i = only ? 2 : 1; i < argc; ++i) args.push_back(argv[i]);
  int failed = 0;
  bool found = false;
  for (const auto& [name, make] : app_test::Registry()) {
    if (only && std::strcmp(only, name) != 0) continue;
    found = true;
    std::unique_ptr<QObject> test = make();
    failed += QTest::qExec(test.get(), static_cast<int>(args.size()), args.data());
  }
  return found ? failed : 2;
}

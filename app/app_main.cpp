#include "app/app_main.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cstring>
#include <iostream>
#include <memory>

#include "app/display_check.h"
#include "app/gui.h"
#include "app/single_instance.h"
#include "platform/net.h"
#include "platform/system.h"
#include "table/app_text.h"

namespace {

constexpr char kNoExitArgument[] = "/d";
constexpr char kRealtimeArgument[] = "--realtime";

void ShowStartMessage(const std::string& text) {
  QMessageBox::critical(nullptr, QString::fromUtf8(kAppName.data(), kAppName.size()),
                        QString::fromStdString(text));
}

// The path as the running instance will read it: absolute, since its working
// directory may differ.
QString AbsolutePath(const QString& path) {
  if (path.isEmpty()) return path;
  return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// 1 when the window exists and the event loop is to run.
int Init(const t_app_arguments& arguments, InstanceServer& server,
         std::unique_ptr<MainPanel>& panel) {
  const int cores = GetProcessorCount();
  if (const auto refusal = Init_CheckResources(cores, GetAvailableRamMb())) {
    ShowStartMessage(*refusal);
    return 0;
  }
  // Checked after the machine, so a second start on a machine that is too
  // small says so rather than bringing the first one forward.
  const QString server_name = Instance_ServerName();
  const QString path = AbsolutePath(arguments.startup_file);
  if (Instance_HandOver(server_name, path)) return 0;
  if (!Net_Startup()) {
    ShowStartMessage("WSA Startup is required to run this application.");
    return 0;
  }
  // Without the server the window still runs; only the rule is lost.
  server.Listen(server_name);

  t_panel_options options;
  options.startup_file = path.toStdString();
  options.thread_budget = 2 * cores;
  options.realtime = arguments.realtime;
  panel = std::make_unique<MainPanel>(options);
  QObject::connect(&server, &InstanceServer::handedOver, panel.get(), &MainPanel::HandOver,
                   Qt::QueuedConnection);
  panel->ShowWindow();
  return 1;
}

void Terminate(std::unique_ptr<MainPanel>& panel) {
  if (!panel) return;
  panel->TerminateMainPanel();
  panel.reset();
}

}  // namespace

std::optional<std::string> Init_CheckResources(int cores, int available_ram_mb) {
  if (cores < kMinimumCores) {
    return "More than one processor core is required to run this application.";
  }
  if (available_ram_mb < kRequiredRamMb) {
    return FormatCut(kMessageChars,
                     "More than %d Mbytes free RAM are required to run this application.\nBut "
                     "currently, only %d Mbytes are physically available.",
                     kRequiredRamMb, available_ram_mb);
  }
  return std::nullopt;
}

t_app_arguments App_ParseArguments(const QStringList& arguments) {
  t_app_arguments parsed;
  QStringList others;
  for (const QString& argument : arguments) {
    if (argument == QLatin1String(kRealtimeArgument)) {
      parsed.realtime = true;
    } else {
      others.append(argument);
    }
  }
  if (others.size() == 1) {
    if (others[0] == QLatin1String(kNoExitArgument)) {
      parsed.no_exit = true;
    } else {
      parsed.startup_file = others[0];
    }
  }
  return parsed;
}

int AppMain(int argc, char** argv) {
  // Ends before anything starts, even where no window could be opened.
  if (argc == 2 && std::strcmp(argv[1], kNoExitArgument) == 0) return 0;
  // Said here rather than left to Qt, which aborts the process.
  if (const auto problem = App_DisplayProblem(argc, argv)) {
    std::cerr << *problem << '\n';
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kAppName.data(), kAppName.size()));
  QApplication::setApplicationVersion(QString::fromUtf8(kAppVersionText.data(),
                                                        kAppVersionText.size()));
  // The platform's own options are gone from the arguments by now.
  const t_app_arguments arguments = App_ParseArguments(QApplication::arguments().mid(1));
  if (arguments.no_exit) return 0;

  InstanceServer server;
  std::unique_ptr<MainPanel> panel;
  if (Init(arguments, server, panel)) {
    QApplication::exec();
    Terminate(panel);
  }
  return 0;
}

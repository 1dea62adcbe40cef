#pragma once
// Shared pieces of the window tests: scripted dialogs, a window in a working
// directory of its own, and the registry of test classes.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMenu>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui.h"
#include "app/panel_dialogs.h"
#include "app/panel_table.h"
#include "table/port_cell.h"
#include "table/settings.h"

// Readable failures for the texts the table layer keeps.
namespace QTest {
template <>
inline char* toString(const std::string& text) {
  return qstrdup(("\"" + text + "\"").c_str());
}
template <>
inline char* toString(const std::vector<std::string>& texts) {
  std::string all = "{";
  for (const std::string& t : texts) all += "\"" + t + "\" ";
  return qstrdup((all + "}").c_str());
}
}  // namespace QTest

namespace app_test {

/// Answers dialogs from scripts and records what was asked; a dialog without
/// a scripted answer is noted in `unexpected`.
class ScriptedDialogs final : public PanelDialogs {
 public:
  std::optional<std::string> SelectFile(const t_file_selection& s) override {
    selections.push_back(s);
    if (file_answers.empty()) return Unexpected("file dialog " + s.title), std::nullopt;
    auto answer = file_answers.front();
    file_answers.pop_front();
    return answer;
  }
  std::vector<std::string> SelectFiles(const t_file_selection& s) override {
    selections.push_back(s);
    if (files_answers.empty()) return Unexpected("multi-file dialog " + s.title), std::vector<std::string>{};
    auto answer = files_answers.front();
    files_answers.pop_front();
    return answer;
  }
  std::optional<t_output_settings> EditOutputSettings(const t_output_settings& s) override {
    output_shown.push_back(s);
    if (output_answers.empty()) return Unexpected("output dialog"), std::nullopt;
    auto answer = output_answers.front();
    output_answers.pop_front();
    return answer;
  }
  std::optional<std::string> AskText(std::string_view title, std::string_view label,
                                     std::string_view text) override {
    texts_shown.push_back({std::string(title), std::string(label), std::string(text)});
    if (text_answers.empty()) return Unexpected("text dialog " + std::string(title)), std::nullopt;
    auto answer = text_answers.front();
    text_answers.pop_front();
    return answer;
  }
  bool AskYesNo(std::string_view title, std::string_view text) override {
    titles.emplace_back(title);
    questions.emplace_back(text);
    if (yes_no_answers.empty()) return Unexpected("question " + std::string(text)), false;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
  }
  SaveChoice AskSaveChanges(std::string_view title, std::string_view text) override {
    titles.emplace_back(title);
    questions.emplace_back(text);
    if (save_answers.empty()) {
      return Unexpected("question " + std::string(text)), SaveChoice::kCancel;
    }
    const SaveChoice answer = save_answers.front();
    save_answers.pop_front();
    return answer;
  }
  int AskTwoButtons(std::string_view title, std::string_view text, std::string_view,
                    std::string_view) override {
    titles.emplace_back(title);
    questions.emplace_back(text);
    if (two_button_answers.empty()) return Unexpected("two-button question"), 0;
    const int answer = two_button_answers.front();
    two_button_answers.pop_front();
    return answer;
  }
  void ShowMessage(std::string_view title, std::string_view text) override {
    titles.emplace_back(title);
    messages.emplace_back(text);
    if (while_message) while_message();
  }

  std::deque<std::optional<std::string>> file_answers;
  std::deque<std::vector<std::string>> files_answers;
  std::deque<bool> yes_no_answers;
  std::deque<SaveChoice> save_answers;
  std::deque<int> two_button_answers;
  std::deque<std::optional<t_output_settings>> output_answers;
  std::vector<t_output_settings> output_shown;  ///< what the output dialog started from
  std::deque<std::optional<std::string>> text_answers;
  /// Title, label and starting text of every text dialog.
  std::vector<std::array<std::string, 3>> texts_shown;
  std::vector<t_file_selection> selections;
  std::vector<std::string> titles;  ///< of every message box and question
  std::vector<std::string> questions;
  std::vector<std::string> messages;
  std::vector<std::string> unexpected;
  /// Runs while a message is shown, as the window's event loop would.
  std::function<void()> while_message;

 private:
  void Unexpected(const std::string& what) { unexpected.push_back(what); }
};

/// How a test window starts besides its stream set and thread budget.
struct Start {
  QByteArray settings;  ///< the settings file, when there is to be one
  bool placed = false;  ///< shown where the program shows it, not at design size
};

/// A shown window with scripted dialogs, working in a fresh directory (where
/// its settings file goes), which it leaves again when it is destroyed.
class Window {
 public:
  explicit Window(std::string startup_file = {}, int thread_budget = 0, const Start& start = {}) {
    QDir::setCurrent(m_dir.path());
    if (!start.settings.isNull()) {
      QFile ini(QString::fromStdString(Ini_GetFilename()));
      if (!ini.open(QIODevice::WriteOnly) || ini.write(start.settings) != start.settings.size())
        qFatal("the test's settings file cannot be written");
    }
    t_panel_options options;
    options.startup_file = std::move(startup_file);
    options.dialogs = &dialogs;
    options.thread_budget = thread_budget;
    panel = std::make_unique<MainPanel>(options);
    GuardDestination();
    if (start.placed) {
      panel->ShowWindow();
    } else {
      panel->show();
    }
    panel->activateWindow();
  }
  ~Window() {
    panel.reset();
    QDir::setCurrent(m_previous);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The tests name documentation addresses, which are real hosts on some
  // networks: a Stream pressed with anything but loopback in the box, or in a
  // port cell that names its own address, ends the tests before the start is
  // handled ("pressed" comes before "clicked").
  void GuardDestination() const {
    auto* combo = Control<QComboBox>("COMBO");
    MainPanel* panel = this->panel.get();
    QObject::connect(
        Control<QAbstractButton>("BUTTON_STREAM"), &QAbstractButton::pressed, combo,
        [combo, panel] {
          const QString text = combo->currentText().trimmed();
          if (!QHostAddress(text).isLoopback())
            qFatal("a test pressed Stream with destination '%s'", qPrintable(text));
          // Stream takes what an open cell editor holds; so does the guard.
          panel->findChild<PanelTable*>(QStringLiteral("TABLE"))->FinishEditing();
          // A cell the start refuses sends nothing; any other names where it goes.
          for (const t_main_gui_table_row& row : panel->Model().state.rows) {
            const t_port_cell cell = PortCell_Parse(row.port);
            if (cell.error == PortCellError::kNone && cell.has_address &&
                !QHostAddress(QString::fromStdString(cell.address)).isLoopback())
              qFatal("a test pressed Stream with port cell '%s'", row.port.c_str());
          }
        });
  }

  template <class T = QWidget>
  T* Control(const char* name) const {
    return panel->findChild<T*>(QString::fromLatin1(name));
  }
  PanelTable* Table() const { return Control<PanelTable>("TABLE"); }
  QString Cell(int row, int column) const {
    const QTableWidgetItem* item = Table()->item(row - 1, column - 1);
    return item ? item->text() : QString("<no cell>");
  }
  QColor Background(int row, int column) const {
    return Table()->item(row - 1, column - 1)->background().color();
  }
  void Click(const char* button) const { Control<QAbstractButton>(button)->click(); }
  /// A mouse click on table cell (column, row), both 1-based.
  void ClickCell(int row, int column) const {
    const QRect r = Table()->visualItemRect(Table()->item(row - 1, column - 1));
    QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {}, r.center());
  }
  std::string Title() const { return panel->windowTitle().toStdString(); }
  /// Resizes the window so that the area below its menu bar is `size`.
  void ResizeClient(QSize size) const {
    panel->resize(size.width(), size.height() + panel->MenuBarHeight());
  }
  QSize ClientSize() const { return panel->Client().size(); }
  const std::vector<t_main_gui_table_row>& Rows() const { return panel->Model().state.rows; }
  QString Path(const QString& name) const { return m_dir.filePath(name); }
  std::string File(const char* name) const { return Path(QString::fromLatin1(name)).toStdString(); }
  /// The settings file the window writes when it ends.
  QString SettingsFile() const { return Path(QString::fromStdString(Ini_GetFilename())); }

  ScriptedDialogs dialogs;
  std::unique_ptr<MainPanel> panel;

 private:
  QString m_previous = QDir::currentPath();
  QTemporaryDir m_dir;
};

/// Sends `target` a context-menu event at `at` (its own coordinates) and
/// hands the menu that opens to `answer`, then closes it; true when a menu
/// opened.
inline bool OpenContextMenu(QWidget* target, QContextMenuEvent::Reason reason, QPoint at,
                            const std::function<void(QMenu&)>& answer) {
  bool opened = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    opened = true;
    answer(*menu);
    menu->close();
  });
  QContextMenuEvent event(reason, at, target->mapToGlobal(at));
  QApplication::sendEvent(target, &event);
  QApplication::processEvents();  // the timer, when no menu took it
  return opened;
}

/// The test classes of the program; each registers itself with TAVREL_APP_TEST.
std::vector<std::pair<const char*, std::function<std::unique_ptr<QObject>()>>>& Registry();

struct Registrar {
  Registrar(const char* name, std::function<std::unique_ptr<QObject>()> make) {
    Registry().emplace_back(name, std::move(make));
  }
};

/// A file of `bytes` bytes (sparse where the system allows).
void MakeFileOfSize(const QString& path, qint64 bytes);

/// Where screenshots go (the build folder), or empty when not set.
QString ScreenshotDir();

}  // namespace app_test

#define TAVREL_APP_TEST(Class)                                  \
  static const app_test::Registrar g_register_##Class(#Class, [] { \
    return std::unique_ptr<QObject>(std::make_unique<Class>());   \
  })

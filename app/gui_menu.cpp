// The menu bar, the undo stack of the table's edits, the recent sets and
// the filter box.

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <functional>

#include "app/gui.h"
#include "app/table_edit.h"
#include "build_commit.h"
#include "table/app_text.h"
#include "table/recent_sets.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/title.h"
#include "ui_Brannock.h"

namespace {

// In pixels; a longer path is shortened in the middle, so its start and file name stay readable.
constexpr int kRecentTextWidth = 420;
// Each step holds the whole table twice; a long session keeps the last ones.
constexpr int kUndoSteps = 200;
constexpr char kSaveAsTitle[] = "Save the stream set as";

// An entry that stands for a button is enabled exactly when its button is.
class EnabledMirror final : public QObject {
 public:
  // The action owns the mirror, which goes when the action does. The state is copied once here
  // because the filter hears only of later changes.
  EnabledMirror(QAction* action, QWidget* button) : QObject(action), m_action(action) {
    button->installEventFilter(this);
    action->setEnabled(button->isEnabled());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) {
      m_action->setEnabled(static_cast<QWidget*>(watched)->isEnabled());
    }
    // The event is only observed; the button still has to handle it.
    return false;
  }

 private:
  QAction* m_action;
};

}  // namespace

// Builds the menus, then connects the undo stack and the filter box, so m_filter must exist by
// now. Entries that stand for a button are enabled through EnabledMirror; New, Undo and Redo get
// their state from UpdateMenuStates.
void MainPanel::CreateMenuBar() {
  // QUndoStack accepts a limit only while it is empty, so this comes before the first edit.
  m_undo.setUndoLimit(kUndoSteps);
  m_menuBar = new QMenuBar(this);
  m_menuBar->setObjectName(QStringLiteral("MENU_BAR"));
  m_menuBar->setNativeMenuBar(false);  // the client area's height must not depend on the desktop

  // An entry that presses `button`: the same command, enabled as the button is.
  const auto pressing = [this](QMenu* menu, const QString& text, const char* name,
                               QPushButton* button, const QKeySequence& key) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(key);
    // The entry clicks the button, so whatever is connected to the button runs for both, and a
    // disabled button ignores it.
    connect(action, &QAction::triggered, button, &QPushButton::click);
    new EnabledMirror(action, button);
    if (!key.isEmpty()) button->setToolTip(key.toString(QKeySequence::NativeText));
    return action;
  };
  // For commands without a button. Nothing ties such an entry to a state here, so the caller adds
  // a mirror or lists it in m_idleActions where that is needed.
  const auto own = [this](QMenu* menu, const QString& text, const char* name,
                          std::function<void()> command, const QKeySequence& key) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, std::move(command));
    return action;
  };

  QMenu* file = m_menuBar->addMenu(tr("&File"));
  file->setToolTipsVisible(true);
  m_idleActions.push_back(own(file, tr("&New"), "MENU_NEW", [this] { onNew(); }, {}));
  pressing(file, tr("&Load…"), "MENU_LOAD", m_ui->BUTTON_LOAD, QKeySequence(Qt::CTRL | Qt::Key_O));
  pressing(file, tr("&Save"), "MENU_SAVE", m_ui->BUTTON_SAVE, QKeySequence(Qt::CTRL | Qt::Key_S));
  QAction* save_as = own(
      file, tr("Save &As…"), "MENU_SAVE_AS", [this] { onSaveAs(); },
      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  new EnabledMirror(save_as, m_ui->BUTTON_SAVE);  // saves what Save saves
  pressing(file, tr("&Import…"), "MENU_IMPORT", m_ui->BUTTON_IMPORT, {});
  file->addSeparator();
  // The recent sets are entries of the File menu itself, not a submenu.
  m_recentMenu = file;
  file->addSeparator()->setObjectName(QStringLiteral("MENU_RECENT_END"));
  // A close, with its questions about changes and playing streams.
  own(
      file, tr("&Quit"), "MENU_QUIT", [this] { close(); }, QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(file, &QMenu::aboutToShow, this, &MainPanel::FillRecentMenu);

  QMenu* edit = m_menuBar->addMenu(tr("&Edit"));
  // An open cell editor's text is an edit of its own, undone first.
  const auto step = [this](bool back) {
    // Both captures are copies, since the returned function outlives this call.
    return [this, back] {
      m_ui->TABLE->FinishEditing();
      if (m_state != GuiState::kIdle) return;
      if (back) {
        m_undo.undo();
      } else {
        m_undo.redo();
      }
    };
  };
  m_undoAction = own(edit, tr("&Undo"), "MENU_UNDO", step(true), QKeySequence::Undo);
  m_redoAction = own(edit, tr("&Redo"), "MENU_REDO", step(false), QKeySequence::Redo);
  edit->addSeparator();
  pressing(edit, tr("&Add row"), "MENU_ADD", m_ui->BUTTON_ADD, QKeySequence(Qt::CTRL | Qt::Key_N));
  pressing(edit, tr("&Delete rows"), "MENU_DELETE", m_ui->BUTTON_DELETE,
           QKeySequence(Qt::Key_Delete));
  pressing(edit, tr("Select &all"), "MENU_SELECT", m_ui->BUTTON_SELECT, QKeySequence::SelectAll);
  pressing(edit, tr("D&eselect all"), "MENU_DESELECT", m_ui->BUTTON_DESELECT, {});

  // Alt+S presses Stream, so the menu's own key is another letter.
  QMenu* stream = m_menuBar->addMenu(tr("S&tream"));
  pressing(stream, tr("Stream"), "MENU_STREAM", m_ui->BUTTON_STREAM,
           QKeySequence(Qt::ALT | Qt::Key_S));
  pressing(stream, tr("&Output settings…"), "MENU_OUTPUT", m_ui->BUTTON_OUTPUT, {});

  QMenu* help = m_menuBar->addMenu(tr("&Help"));
  own(help, tr("&About"), "MENU_ABOUT", [this] { onAbout(); }, {});

  connect(&m_undo, &QUndoStack::indexChanged, this, &MainPanel::UpdateMenuStates);
  connect(&m_undo, &QUndoStack::cleanChanged, this, &MainPanel::UndoCleanChanged);
  connect(m_filter, &QLineEdit::textChanged, this, &MainPanel::onFilter);
  m_menuBar->setGeometry(0, 0, width(), MenuBarHeight());
}

// Rebuilds the list in place: the old entries between the separators go, then one entry per stored
// path is inserted before the end mark. It runs when the File menu opens and from
// UpdateMenuStates.
void MainPanel::FillRecentMenu() {
  // The entries between the two separators around the list are the list.
  QMenu* file = m_recentMenu;
  const QList<QAction*> actions = file->actions();
  QAction* end = file->findChild<QAction*>(QStringLiteral("MENU_RECENT_END"));
  bool inside = false;
  for (QAction* a : actions) {
    if (a == end) break;
    if (inside) {
      // It may be the entry being triggered: gone from the menu now, deleted later.
      file->removeAction(a);
      // Without a parent, the old entry can no longer be found by name under the menu, where its
      // successor takes the same name.
      a->setParent(nullptr);
      // onRecentSet may still be running with a path held by this action's connection, and it uses
      // that path after refilling the menu. An immediate delete would leave it dangling.
      a->deleteLater();
    }
    // Set after the removal check, so the opening separator itself stays.
    if (a->isSeparator()) inside = true;
  }
  int number = 0;
  for (const std::string& path : RecentSets_Get(m_model.state.settings_extras)) {
    const QString whole = QString::fromStdString(path);
    const QString text = QStringLiteral("&%1  %2").arg(++number).arg(
        file->fontMetrics().elidedText(whole, Qt::ElideMiddle, kRecentTextWidth));
    auto* action = new QAction(text, file);
    action->setObjectName(QStringLiteral("MENU_RECENT_%1").arg(number));
    action->setToolTip(whole);
    action->setData(whole);
    action->setEnabled(m_state == GuiState::kIdle);
    // The path is captured by copy, as the loop's reference ends with the loop.
    connect(action, &QAction::triggered, this, [this, path] { onRecentSet(path); });
    file->insertAction(end, action);
  }
}

void MainPanel::UpdateMenuStates() {
  // May be called before CreateMenuBar has made the actions used below.
  if (!m_menuBar) return;
  const bool idle = m_state == GuiState::kIdle;
  for (QAction* action : m_idleActions) action->setEnabled(idle);
  m_undoAction->setEnabled(idle && m_undo.canUndo());
  m_redoAction->setEnabled(idle && m_undo.canRedo());
  m_undoAction->setText(m_undo.canUndo() ? tr("&Undo %1").arg(m_undo.undoText()) : tr("&Undo"));
  m_redoAction->setText(m_undo.canRedo() ? tr("&Redo %1").arg(m_undo.redoText()) : tr("&Redo"));
  if (QAction* stream = m_menuBar->findChild<QAction*>(QStringLiteral("MENU_STREAM"))) {
    stream->setText(m_ui->BUTTON_STREAM->text());
  }
  // Recent entries take their enabled state when they are made, so a change of state means making
  // them again.
  FillRecentMenu();
}

// Replaces the table with a single default row and no file name. An open editor is finished first
// so that its text counts in the question about saving; if that is answered with a refusal to go
// on, nothing has been changed.
void MainPanel::onNew() {
  if (m_state != GuiState::kIdle) return;
  m_ui->TABLE->FinishEditing();
  if (!Table_CheckForSave(m_model)) return;
  // Copied after the question, so AfterTableCommand compares with the rows as they stood just
  // before the replacement.
  const std::vector<t_main_gui_table_row> before = m_model.state.rows;
  ClearErrorMarks();
  {
    HiddenTable hidden(m_model);
    Table_RemoveAllRows(m_model);
    Table_AddRow(m_model, Gui_DefaultRow());
  }
  m_model.state.current_file_name.clear();
  Gui_SetTableSaved(m_model, std::nullopt);
  m_filter->clear();
  ApplyControlStates();
  AfterTableCommand(before);
}

void MainPanel::onSaveAs() {
  if (m_state != GuiState::kIdle || m_model.state.rows.empty()) return;
  m_ui->TABLE->FinishEditing();
  // Taken after the editor is finished, so its text doesn't look like a change made by the save,
  // which would clear the undo history.
  const std::vector<t_main_gui_table_row> before = m_model.state.rows;
  Table_SaveAs(m_model, kSaveAsTitle);
  AfterTableCommand(before);
}

void MainPanel::onRecentSet(const std::string& path) {
  if (m_state != GuiState::kIdle) return;
  if (!QFileInfo(QString::fromStdString(path)).isFile()) {
    // A set whose file is gone leaves the stored list and the menu before the message appears.
    RecentSets_Remove(m_model.state.settings_extras, path);
    FillRecentMenu();
    m_dialogs.ShowMessage(
        kAppName, CutText("The stream set '" + path + "' is no longer there; it has left the list.",
                          kMessageChars));
    return;
  }
  m_ui->TABLE->FinishEditing();
  LoadStreamSet(path);
}

void MainPanel::onAbout() {
  m_dialogs.ShowMessage(std::string("About ") + std::string(kAppName),
                        std::string(kAppName) + " " + kBuildVersion + "\nCommit " + kBuildCommit);
}

void MainPanel::onFilter() {
  ApplyFilter();
}

void MainPanel::ApplyFilter() {
  const std::string filter = m_filter->text().toStdString();
  for (const t_main_gui_table_row& row : m_model.state.rows) {
    // Rows are numbered from 1 in the model and from 0 in the table widget: row 1 is index 0.
    // Hidden rows stay in the model.
    m_ui->TABLE->setRowHidden(row.row - 1, !Gui_RowMatchesFilter(row, filter));
  }
}

bool MainPanel::RowShown(int row) const {
  return !m_ui->TABLE->isRowHidden(row - 1);
}

// A selected row that the filter hides is left out: with rows 1 to 3 selected and row 2 hidden,
// the result is 1 and 3.
std::vector<int> MainPanel::TargetRows() const {
  std::vector<int> rows;
  for (const t_main_gui_table_row& row : m_model.state.rows) {
    if (row.selected && RowShown(row.row)) rows.push_back(row.row);
  }
  return rows;
}

// Called after the edit, with the rows from before it; the model already holds the result. An edit
// that changed nothing makes no step.
void MainPanel::RecordEdit(const QString& text, std::vector<t_main_gui_table_row> before) {
  if (before == m_model.state.rows) return;
  m_undo.push(new TableEditCommand(text, std::move(before), m_model.state.rows,
                                   [this](const auto& rows) { RestoreRows(rows); }));
}

// Undo and redo both end here: the table is emptied and filled from the step's copy of the rows.
void MainPanel::RestoreRows(const std::vector<t_main_gui_table_row>& rows) {
  ClearErrorMarks();
  {
    HiddenTable hidden(m_model);
    Table_RemoveAllRows(m_model);
    for (const t_main_gui_table_row& row : rows) Table_AddRow(m_model, row);
  }
  // The clean state's signal follows; a step away from it is a change.
  Gui_SetTableUnsaved(m_model);
  // The rows were added anew, so the filter has to hide them again.
  ApplyFilter();
  ApplyControlStates();
  onTimerMem();
}

// Follows the undo stack's clean mark. Save, edit, undo: the edit marks the table unsaved, and the
// undo brings back the saved mark and the file name.
void MainPanel::UndoCleanChanged(bool clean) {
  if (m_undoQuiet) return;
  if (!clean) {
    Gui_SetTableUnsaved(m_model);
    return;
  }
  // Back at the saved rows: the file they were saved to, and no mark.
  m_model.state.current_file_name = m_cleanFileName;
  Gui_SetTableSaved(m_model, std::nullopt);
}

// Brings the undo stack in line after a command such as New or Save As, given the rows from before
// it. Replaced rows drop the history, whose steps belong to the old table; unchanged rows keep it.
void MainPanel::AfterTableCommand(const std::vector<t_main_gui_table_row>& before) {
  // The calls below can emit cleanChanged. Unmuted, setClean would make UndoCleanChanged write the
  // old m_cleanFileName over the current file name before it is updated here.
  m_undoQuiet = true;
  if (m_model.state.rows != before) {
    m_undo.clear();
    ApplyFilter();
  }
  if (m_model.state.table_unsaved == 0) {
    m_undo.setClean();
    m_cleanFileName = m_model.state.current_file_name;
  } else if (m_undo.isClean()) {
    // An emptied stack counts as clean. If the table is unsaved, that mark must go, or a later
    // undo back to this point would show it as saved.
    m_undo.resetClean();
  }
  m_undoQuiet = false;
  // Called directly because the stack reports nothing when its index stays the same, for instance
  // after a plain save.
  UpdateMenuStates();
}

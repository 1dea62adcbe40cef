#pragma once
// The main window: the panel of the form with the window's state, the
// callbacks of the panel and its controls, and the engine it drives.

#include <QIcon>
#include <QTimer>
#include <QUdpSocket>
#include <QUndoStack>
#include <QWidget>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/live_layout.h"
#include "app/panel_dialogs.h"
#include "app/qt_ip_combo.h"
#include "app/qt_table_view.h"
#include "app/status_store.h"
#include "app/stream_host_qt.h"
#include "app/table_columns.h"
#include "engine/stream_host.h"
#include "table/table_model.h"
#include "ts/table_cell.h"

namespace Ui {
class PANEL;
}
class QLineEdit;
class QMenu;
class QMenuBar;
struct StreamEngine;
class StatusGraph;
class StreamGrid;

/// What the window starts with.
struct t_panel_options {
  std::string startup_file;         ///< stream-set file to load; empty for the default row
  PanelDialogs* dialogs = nullptr;  ///< null: the window's own dialogs
  int thread_budget = 0;            ///< most sender threads; 0: twice the processor count
  bool realtime = false;            ///< sender threads asked for real-time priority
};

/// A start error handed to the window, shown on its next timer tick; or,
/// while streaming, the error of a change of one stream.
struct t_table_error {
  std::string short_text;  ///< for the status cells; at most 99 characters
  std::string message;     ///< for the message box; at most 999 characters
  TableCell first_cell;    ///< always marked
  TableCell second_cell;   ///< marked when both numbers are above 0
  /// The message box's first line, "Start streaming not possible:" for a start.
  std::string heading;
  bool on_blocks = false;  ///< shown on the streaming grid, the table left alone
};

/// The images taken from the panel at set-up.
struct t_panel_images {
  QIcon stream, stop, selected, not_selected, seamless;
};

class MainPanel final : public QWidget {
  Q_OBJECT
 public:
  explicit MainPanel(t_panel_options options);
  ~MainPanel() override;

  /// Saves the settings, stops and releases the engine and the status
  /// channel; runs once, also from the destructor.
  void TerminateMainPanel();

  /// Shows the window where the user left it, when that still fits a screen,
  /// else at a first size that fits the screen it opens on.
  void ShowWindow();

  GuiState State() const { return m_state; }
  TableModel& Model() { return m_model; }
  QtTableView& View() { return m_view; }
  const t_panel_images& Images() const { return m_images; }
  const StreamEngine& Engine() const { return *m_engine; }
  StreamHost& Host() { return m_host; }
  /// Loopback port of the status channel.
  std::uint16_t StatusPort() const { return m_status.localPort(); }

  /// The menu bar over the client area, where the form's controls lie.
  QMenuBar& MenuBar() const { return *m_menuBar; }
  int MenuBarHeight() const;
  QWidget& Client() const { return *m_client; }
  /// Edits of the table's rows, undone and redone whole.
  QUndoStack& UndoStack() { return m_undo; }
  /// The column widths as kept (see t_column_widths).
  const t_column_widths& ColumnWidths() const { return m_columns; }

  void Gui_SetState(GuiState state);
  void Gui_Rescale(int width, int height);
  /// Keeps a start error and shows it 0.1 s later (the start has reset the
  /// table to idle by then).
  void Gui_ShowTableError(const std::string& short_text, const std::string& message,
                          TableCell first_cell, TableCell second_cell);

  // What the engine asks of the window, on the window's thread.
  /// The status cell of table row `row`; while streaming, the progress of a
  /// new file on the row's block.
  void SetStatusCell(int row, const std::string& text);
  void SetStatusCellColour(int row, t_rgb colour);
  void SetActiveCell(TableCell cell);
  void ShowStreamMessage(const std::string& text, bool mark_destination);
  void PutIpOnTop(const std::string& ip);
  void SetStreamTooltips(const std::vector<std::string>& texts);
  void SetSeamlessReasons(const std::vector<std::int32_t>& reasons);
  void CreateStatusStore(int rows);
  void ReleaseStatusStore();
  const std::vector<std::string>& StreamTooltips() const { return m_tooltips; }
  /// While streaming: row `row` stopped, started again or is reading a new file.
  void SetStreamState(int row, StreamRunState state);
  /// While streaming: the rows as they play; a file, port cell or pacing
  /// that changed goes into the table (unsaved), shown there once streaming stops.
  void SetRows(const std::vector<t_main_gui_table_row>& rows);

  // The live view while streaming.
  /// Draws the status records of the store into the grid and, with
  /// `with_graphs`, takes the batch's samples into both graphs.
  void Gui_ShowStreamStati(bool with_graphs);
  const StatusStore& Store() const { return m_store; }
  StreamGrid& Grid() const;
  StatusGraph& ThreadsGraph() const;
  StatusGraph& OutputGraph() const;
  /// Full builds of the streaming grid so far.
  int GridBuilds() const { return m_gridBuilds; }
  /// Blocks grow up to `zoom` times the smallest (kLargestBlockZoom); 1
  /// keeps them at the smallest, where the width alone sets the grid.
  void SetLargestBlockZoom(double zoom);
  /// The graphs' height below the grid, as the user left it (kept in the
  /// settings as live_graphs_height); 0 for the design's.
  int GraphsHeight() const;
  void SetGraphsHeight(int pixels);
  /// Called with the time each status update took (for the benchmark).
  void SetUpdateProbe(std::function<void(std::chrono::nanoseconds)> probe) {
    m_updateProbe = std::move(probe);
  }

  /// A later start of the program asks this window to come forward, with the
  /// stream-set file it was given or an empty path.
  void HandOver(const QString& path);

  // The callbacks of the controls.
  void onStream();
  void onLoad();
  void onSave();
  void onTableImport();
  void onTableAdd();
  void onTableDelete();
  void onTableSelectAll();
  void onTableDeselectAll();
  void onCombo();
  /// File > New: one default row and no file, after the question about changes.
  void onNew();
  /// File > Save As…: Save under a name asked for with the set's own title.
  void onSaveAs();
  /// A set of File's recent list; one that is gone leaves the list.
  void onRecentSet(const std::string& path);
  /// Help > About: version and commit.
  void onAbout();
  /// The filter box's text changed: rows whose alias or file holds it show.
  void onFilter();
  /// The Output… button: the host's output settings in their dialog.
  void onOutput();
  /// A click or double click on cell (column, row) of TABLE, both 1-based.
  void onTableClick(int column, int row);
  /// The user has finished editing cell (column, row).
  void onTableValueChanged(int column, int row);
  /// The menu of table row `row` (1-based) asked for at `global`; only while idle.
  void onTableMenu(int row, const QPoint& global);
  /// The menu of table row `row`: the pacing of that row, or of every
  /// selected row when it is one of them. Null for a row not in the table.
  std::unique_ptr<QMenu> TableMenu(int row);
  /// The menu of stream block `row` (1-based) asked for at `global`; only while streaming.
  void onStreamMenu(int row, const QPoint& global);
  /// The menu of stream block `row`: Stop stream or Start stream, Replace
  /// file…, Pacing and Port…. Null for a row not in the grid or outside streaming.
  std::unique_ptr<QMenu> StreamMenu(int row);
  void onTimerEdit();
  void onTimerMem();
  void onTimerError();
  /// The pointer moved over the streaming grid, at (x, y) in panel coordinates.
  void onTableStream(int x, int y);
  /// The pointer moved over the background or a graph.
  void onBackground();
  void onGraph();
  /// Files dropped on the panel.
  void onDrop(const std::vector<std::string>& files);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  /// Close, resize and drop events of the panel; true when handled here.
  bool panelCB(QEvent* event);
  void InitMainPanel(const t_panel_options& options);
  void TakeImages();
  void StyleControls();
  void ConnectControls();
  /// The menu bar; its entries press the buttons they stand for.
  void CreateMenuBar();
  void FillRecentMenu();
  /// Enables the entries that have no button after the state and the stack.
  void UpdateMenuStates();
  /// An edit of the rows, from `before` to the rows now, onto the undo stack.
  void RecordEdit(const QString& text, std::vector<t_main_gui_table_row> before);
  /// After a command that may replace the table or save it (load, import,
  /// new, save): the stack starts again when the rows changed, and its clean
  /// state follows the saved flag.
  void AfterTableCommand(const std::vector<t_main_gui_table_row>& before);
  /// The rows of an undo or redo, drawn anew.
  void RestoreRows(const std::vector<t_main_gui_table_row>& rows);
  /// The undo stack reached or left the saved state.
  void UndoCleanChanged(bool clean);
  void ApplyColumnWidths();
  void KeepColumnWidths();
  /// Hides the rows the filter box leaves out.
  void ApplyFilter();
  bool RowShown(int row) const;
  /// Selected rows (1-based) that the filter shows: what fills and deletes act on.
  std::vector<int> TargetRows() const;
  void ApplyControlStates();
  /// Table_CheckTs on the row (asking for a file without `path`), shown and
  /// marked as a change when it changed the row.
  void AssignFile(t_main_gui_table_row& row, std::optional<std::string_view> path);
  /// Loads the stream set `path` after the question about unsaved changes.
  void LoadStreamSet(const std::string& path);
  /// Appends a row numbered on from the last one (alias and port counted up).
  void AddNumberedRow();
  /// Gives the files in turn to the selected rows, from the first again when
  /// they run out; with `check_extension` a name that is no transport-stream
  /// file name stops it.
  void DealOutFiles(const std::vector<std::string>& files, bool check_extension);
  /// The questions of a close: unsaved changes first, then the streams that
  /// play; true when both answers say close.
  bool CloseAllowed();
  /// Rows whose streams play now (while starting, every row).
  int PlayingStreams() const;
  /// Keeps the window's size, place and maximised state in the settings.
  void KeepWindowPlace();
  void MarkErrorCell(TableCell cell);
  /// Takes the marks of the last start error off the table.
  void ClearErrorMarks();
  /// The user changed cell `cell`: when it is marked, every mark of its error
  /// goes (both rows of a conflict).
  void CellEdited(TableCell cell);
  /// Marks the destination box until its text is changed.
  void MarkDestination(bool marked);
  void Udp_Status();
  void StyleLiveView();
  /// Asks for a file and has the engine play it in row `row`, as the row
  /// plays now in every other respect.
  void ReplaceFile(int row);
  /// The block menu's Pacing and Port… of row `row`.
  void AddChangeActions(QMenu& menu, int row, bool enabled);
  /// Asks for a port cell and has the engine play row `row` to it.
  void ChangePort(int row);
  /// Row `row` as it plays, changed by `change`, handed to the engine when
  /// `change` says it changed.
  void ChangePlayingRow(int row, const std::function<bool(t_main_gui_table_row&)>& change);
  /// A change's error on the blocks it names, held while its message shows.
  void MarkChangeError();
  /// The rows whose file a change replaced, drawn into the table.
  void ShowReplacedRows();
  /// Counts the rows by their last report above the grid.
  void ShowStatusSummary();
  void FitStatusSummary();
  /// The output settings that differ from the defaults, beside Stream and
  /// the destination; elided to the room there.
  void ShowOutputSummary();
  /// The heading over the table's cells, its columns over theirs.
  void FitHeadingToTable();
  /// The streaming grid for the table's size, rebuilt only when its number
  /// of rows or columns changes; its blocks sized to the room.
  void Gui_BuildStreamGrid();
  /// The grid's bottom, the splitter and the graphs while streaming.
  void PlaceLiveSplit();
  /// A drag of the splitter bar; true when handled.
  bool SplitterEvent(QEvent* event);

  QWidget* m_client;  ///< below the menu bar; the form's controls lie on it
  std::unique_ptr<Ui::PANEL> m_ui;
  std::unique_ptr<QtDialogs> m_ownDialogs;
  PanelDialogs& m_dialogs;
  QtTableView m_view;
  QtIpCombo m_combo;
  TableModel m_model;

  GuiState m_state = GuiState::kIdle;
  t_panel_images m_images;
  QTimer m_timerMem;
  QTimer m_timerEdit;
  QTimer m_timerError;
  TableCell m_editCell;
  t_table_error m_tableError;
  std::vector<TableCell> m_errorCells;  ///< marked by the last start error
  bool m_destinationMarked = false;
  std::vector<std::string> m_tooltips;
  std::vector<std::int32_t> m_notSeamless;  ///< per row, from the start and every change
  std::vector<int> m_replacedRows;          ///< rows whose file changed while streaming
  QString m_summaryText;                    ///< the summary line before any eliding
  StatusStore m_store;
  std::vector<std::byte> m_datagram;  ///< receive buffer of the status channel
  int m_gridBuilds = 0;
  QMenuBar* m_menuBar = nullptr;
  QMenu* m_recentMenu = nullptr;
  QLineEdit* m_filter = nullptr;
  QUndoStack m_undo;
  QAction* m_undoAction = nullptr;
  QAction* m_redoAction = nullptr;
  std::vector<QAction*> m_idleActions;                          ///< entries of the idle state only
  bool m_undoQuiet = false;      ///< the stack is being set to the saved flag
  std::string m_cleanFileName;   ///< the file name when the stack was clean
  t_column_widths m_columns = Gui_DefaultColumnWidths(0);
  int m_widthDelta = 0;  ///< client width beyond the design width
  double m_largestBlockZoom = kLargestBlockZoom;
  int m_aliasRoom = 0;      ///< of the longest alias in the grid, at the smallest text
  int m_splitterGrab = -1;  ///< the pointer's distance above the graphs while dragging
  std::function<void(std::chrono::nanoseconds)> m_updateProbe;

  // The host before the engine: the engine is destroyed (and its threads
  // joined) first.
  QUdpSocket m_status;
  StreamHostQt m_host;
  std::unique_ptr<StreamEngine> m_engine;
  bool m_closing = false;  ///< a close is under way; it asks only once
  bool m_shown = false;    ///< the window has been on the screen
  bool m_terminated = false;
};

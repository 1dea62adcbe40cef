// Set-up and teardown of the main window, and the events of the panel itself.

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QNetworkProxy>
#include <QScreen>
#include <QScrollBar>
#include <QUrl>

#include "app/gui.h"
#include "app/gui_layout.h"
#include "app/stream_grid.h"
#include "app/table_edit.h"
#include "app/window_place.h"
#include "engine/stream.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/title.h"
#include "ui_Brannock.h"

// Resources of a static library are registered by hand; outside any namespace.
static void InitPanelResources() { Q_INIT_RESOURCE(images); }

namespace {

// The memory timer repeats at its interval while the panel is idle. The edit and error timers are
// single shot, so their values are the wait before one action.
constexpr int kTimerMemMs = 200;
constexpr int kTimerEditMs = 200;
constexpr int kTimerErrorMs = 100;
constexpr int kStatusReceiveBufferBytes = 1 << 20;
constexpr int kTableScrollBarWidth = 12;

const QColor kHeadingBackground(0, 0, 255);
const QColor kHeadingText(255, 255, 255);
const QColor kPanelBackground(58, 58, 58);
const QColor kTableBackground(45, 45, 45);
const QColor kButton(78, 78, 78);
const QColor kHighlight(45, 123, 224);
const QColor kStreamBackground(32, 32, 32);

// The resources must be registered before setupUi runs, so that an image the form names by its
// resource path can be found while the controls are built.
std::unique_ptr<Ui::PANEL> CreateForm(QWidget* panel) {
  InitPanelResources();
  auto form = std::make_unique<Ui::PANEL>();
  form->setupUi(panel);
  return form;
}

// Both roles are set because plain widgets fill with Window while item views and edit boxes fill
// with Base. Without autoFillBackground a plain label would not paint its Window colour at all.
void SetBackground(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, colour);
  p.setColor(QPalette::Base, colour);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// Shared by the heading and the table, which must agree in their metrics to line up. The minimum
// section size is lowered to 5 so that the style's own minimum does not widen narrow columns or
// rows. Editing is off here; ApplyControlStates turns the edit key on for the table alone while
// idle.
void StyleTable(QTableWidget* t) {
  t->horizontalHeader()->hide();
  t->verticalHeader()->hide();
  t->horizontalHeader()->setMinimumSectionSize(5);
  t->verticalHeader()->setMinimumSectionSize(5);
  t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  t->setSelectionMode(QAbstractItemView::NoSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setWordWrap(false);
  t->setTextElideMode(Qt::ElideMiddle);
  t->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: rgb(40,40,40); }"));
}

// A dark panel, so that the grey rows and the dark streaming view sit in it
// rather than on it; the dialogs keep the system's look.
QPalette PanelPalette(QPalette p) {
  // Active and Inactive get the same colours, so the panel does not change its look when another
  // window takes the focus. Disabled is filled separately below, with grey text.
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, kPanelBackground);
    p.setColor(group, QPalette::WindowText, Qt::white);
    p.setColor(group, QPalette::Base, kTableBackground);
    p.setColor(group, QPalette::AlternateBase, kPanelBackground);
    p.setColor(group, QPalette::Text, Qt::white);
    p.setColor(group, QPalette::Button, kButton);
    p.setColor(group, QPalette::ButtonText, Qt::white);
    p.setColor(group, QPalette::Highlight, kHighlight);
    p.setColor(group, QPalette::HighlightedText, Qt::white);
  }
  p.setColor(QPalette::Disabled, QPalette::Window, kPanelBackground);
  p.setColor(QPalette::Disabled, QPalette::Base, kTableBackground);
  p.setColor(QPalette::Disabled, QPalette::Button, kPanelBackground);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, QColor(130, 130, 130));
  }
  return p;
}

}  // namespace

// The members build on one another: the form is set up inside m_client, the view and the combo
// wrap controls of that form, and the model works through view, dialogs and combo. C++ initialises
// members in the order the class declares them, not in the order of this list, so moving a
// declaration can hand out something not yet built. A QtDialogs of the panel's own is made only
// when the options bring none.
MainPanel::MainPanel(t_panel_options options)
    : QWidget(nullptr),
      m_client(new QWidget(this)),
      m_ui(CreateForm(m_client)),
      m_ownDialogs(options.dialogs ? nullptr : std::make_unique<QtDialogs>(this)),
      m_dialogs(options.dialogs ? *options.dialogs : *m_ownDialogs),
      m_view(*this, *m_ui->TABLE, *m_ui->BUTTON_SAVE, *m_ui->BUTTON_DELETE),
      m_combo(*m_ui->COMBO),
      m_model(m_view, m_dialogs, m_combo),
      m_timerMem(this),
      m_timerEdit(this),
      m_timerError(this),
      m_host(*this) {
  InitMainPanel(options);
}

MainPanel::~MainPanel() { TerminateMainPanel(); }

// The order of the steps matters. The status socket is bound before the engine is given its port,
// the settings are loaded before the column widths are read from their extras, and the table gets
// its rows before ApplyControlStates, which looks at the row count.
void MainPanel::InitMainPanel(const t_panel_options& options) {
  Gui_SetTableSaved(m_model, std::nullopt);
  TakeImages();
  m_state = GuiState::kIdle;
  StyleControls();
  StyleLiveView();

  m_timerMem.setObjectName(QStringLiteral("TIMER_MEM"));
  m_timerMem.setInterval(kTimerMemMs);
  m_timerEdit.setObjectName(QStringLiteral("TIMER_EDIT"));
  m_timerEdit.setInterval(kTimerEditMs);
  // Starting a single-shot timer that is still running begins its wait again, so several starts in
  // quick succession end in one timeout.
  m_timerEdit.setSingleShot(true);
  m_timerError.setObjectName(QStringLiteral("TIMER_ERROR"));
  m_timerError.setInterval(kTimerErrorMs);
  m_timerError.setSingleShot(true);
  setAcceptDrops(true);

  // The status channel lives in this thread, so its datagrams are read here.
  // Loopback needs no proxy, and asking the system for one starts threads.
  m_status.setProxy(QNetworkProxy::NoProxy);
  // Port 0 lets the system pick a free port, and localPort() passes that number to the engine
  // below. Bound to loopback, the socket receives only from this machine.
  m_status.bind(QHostAddress::LocalHost, 0);
  // Set after the bind, because the option needs a socket that exists. 1 << 20 asks for 1,048,576
  // bytes, in which datagrams can queue while this thread is busy; the system may grant another
  // size.
  m_status.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                           kStatusReceiveBufferBytes);
  connect(&m_status, &QUdpSocket::readyRead, this, &MainPanel::Udp_Status);
  // The stream lock, the socket queue and the socket closer come with the engine.
  m_engine = std::make_unique<StreamEngine>(m_host, m_status.localPort(), options.thread_budget);
  m_engine->realtime = options.realtime;

  ConnectControls();
  CreateMenuBar();
  Ini_Load(m_model);
  m_columns = Gui_StartColumnWidths(m_model.state.settings_extras.Find(kColumnWidthsKey));
  ApplyColumnWidths();
  ShowOutputSummary();
  if (!options.startup_file.empty()) {
    Table_Load(m_model, options.startup_file);
  } else {
    // With no file to open, one default row gives the user something to edit, and a row count
    // above 0 is what lets ApplyControlStates enable Save and Delete.
    Table_AddRow(m_model, Gui_DefaultRow());
  }
  AfterTableCommand({});
  ApplyControlStates();
  // Called once by hand, so that the slide has its range at once and not only after the timer's
  // first 200 ms.
  onTimerMem();
  // The form's client area at design size, the menu bar above it.
  resize(kDesignWidth, kDesignHeight + MenuBarHeight());
  setWindowIcon(m_images.stream);
  m_ui->TABLE->setFocus();
}

// The form carries the images on picture labels that StyleControls hides. The stream icon has to
// be kept here because ApplyControlStates puts the stop image on the same button; afterwards the
// button no longer holds the icon to go back to.
void MainPanel::TakeImages() {
  m_images.stream = m_ui->BUTTON_STREAM->icon();
  m_images.stop = QIcon(m_ui->PICTURE_STOP->pixmap());
  m_images.selected = QIcon(m_ui->PICTURE_SELECTED->pixmap());
  m_images.not_selected = QIcon(m_ui->PICTURE_NOTSELECTED->pixmap());
  m_images.seamless = QIcon(m_ui->PICTURE_SEAMLESS->pixmap());
  m_ui->TABLE->SetMarkImages(m_images.selected, m_images.not_selected);
}

// The panel's palette is set first, since child controls inherit it. The palettes read back
// further down, of the filter, the output summary and the hint, then already hold the dark colours
// and need just one role changed.
void MainPanel::StyleControls() {
  setPalette(PanelPalette(palette()));
  setAutoFillBackground(true);
  SetBackground(m_ui->TEXTMSG_BACKGROUND, kStreamBackground);
  SetBackground(m_ui->TABLE_STREAM, kStreamBackground);
  SetBackground(m_ui->TABLE, kTableBackground);

  // The heading: bold white Arial on blue.
  QTableWidget* head = m_ui->TABLE_HEAD;
  // StyleTable turns word wrap off and elides in the middle, so the heading's own choices must
  // follow the call or they would be overwritten.
  StyleTable(head);
  head->setTextElideMode(Qt::ElideNone);
  head->setWordWrap(true);  // "Destination\nPort" takes its two lines
  head->setRowHeight(0, kHeadingHeight);
  head->setFocusPolicy(Qt::NoFocus);
  head->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  head->setFrameShape(QFrame::NoFrame);
  QFont bold = ArialFont();  // "Destination" fits its column
  bold.setBold(true);
  for (int c = 0; c < head->columnCount(); ++c) {
    QTableWidgetItem* item = head->item(0, c);
    // QTableWidget returns null for a cell that was never given an item. The table owns the new
    // one once setItem has taken it.
    if (!item) {
      item = new QTableWidgetItem;
      head->setItem(0, c, item);
    }
    // Enabled is the only flag left, so a heading cell can be neither selected nor edited but is
    // not drawn greyed out.
    item->setFlags(Qt::ItemIsEnabled);
    item->setFont(bold);
    item->setForeground(kHeadingText);
    item->setBackground(kHeadingBackground);
    item->setTextAlignment(Qt::AlignCenter);
  }

  StyleTable(m_ui->TABLE);
  m_ui->TABLE->verticalHeader()->setDefaultSectionSize(kRowHeightPixels);
  StyleScrollBar(*m_ui->TABLE->verticalScrollBar(), kTableScrollBarWidth, kTableBackground);
  // An item view receives its mouse events through the viewport, so a filter on the table itself
  // would miss them.
  m_ui->TABLE->viewport()->installEventFilter(this);
  for (QTableWidget* t : {head, static_cast<QTableWidget*>(m_ui->TABLE)}) {
    t->horizontalHeader()->setStretchLastSection(true);
  }
  // The first callback works out new widths from a drag and applies them to both tables at once;
  // the second puts them into the settings extras. Dragged widths are pixels of the present
  // window, so m_widthDelta goes along to relate them to m_columns.
  new HeadingResizer(
      *head,
      [this](int column, int pixels) {
        m_columns = Gui_DraggedColumn(m_columns, column, pixels, m_widthDelta);
        ApplyColumnWidths();
      },
      [this] { KeepColumnWidths(); });

  QComboBox* combo = m_ui->COMBO;
  // This must come first, because lineEdit() is null until the combo is editable. NoInsert keeps
  // typed text from being added to the list, and without a completer the text stays as typed.
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setCompleter(nullptr);
  combo->lineEdit()->setMaxLength(static_cast<int>(kIpMaxChars));

  for (QWidget* hidden : std::initializer_list<QWidget*>{
           m_ui->PICTURE_SEAMLESS, m_ui->PICTURE_NOTSELECTED, m_ui->PICTURE_SELECTED,
           m_ui->PICTURE_STOP, m_ui->SPLITTER_H, m_ui->SPLITTER_V, m_ui->TEXTMSG_TOOLTIP}) {
    hidden->hide();
  }
  // Its rectangle spans the whole client area, so anywhere but at the bottom of the stack it would
  // cover the other controls while it is shown.
  m_ui->TEXTMSG_BACKGROUND->lower();
  // The tooltip is placed in the panel's coordinates, over the menu bar's line too.
  m_ui->TEXTMSG_TOOLTIP->setParent(this);
  m_ui->TEXTMSG_TOOLTIP->hide();

  m_filter = new QLineEdit(m_client);
  // The filter is made in code, so its name has to be set by hand: Gui_Rescale and
  // ApplyControlStates look controls up by object name.
  m_filter->setObjectName(QStringLiteral("TABLE_FILTER"));
  m_filter->setPlaceholderText(tr("Filter by alias or file"));
  m_filter->setClearButtonEnabled(true);
  QPalette filter = m_filter->palette();
  filter.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
  m_filter->setPalette(filter);
  m_filter->setMaxLength(static_cast<int>(kTextMaxChars));
  m_filter->setGeometry(Gui_Layout(kDesignWidth, kDesignHeight, GuiState::kIdle).Rect("TABLE_FILTER"));

  m_ui->TEXTMSG_TOOLTIP->setStyleSheet(QStringLiteral(
      "QLabel { background: rgb(255,255,225); color: black; border: 1px solid rgb(118,118,118);"
      " padding: 4px; }"));

  QPalette summary = m_ui->TEXTMSG_OUTPUT->palette();
  summary.setColor(QPalette::WindowText, QColor(235, 200, 120));
  m_ui->TEXTMSG_OUTPUT->setPalette(summary);

  QPalette hint = m_ui->TEXTMSG->palette();
  hint.setColor(QPalette::WindowText, QColor(190, 190, 190));
  m_ui->TEXTMSG->setPalette(hint);
  QFont stream = m_ui->BUTTON_STREAM->font();
  stream.setBold(true);
  stream.setPointSizeF(stream.pointSizeF() + 1);
  m_ui->BUTTON_STREAM->setFont(stream);
  // A small button in the row of the destination's label, beside its box.
  QFont output = m_ui->BUTTON_OUTPUT->font();
  output.setPointSizeF(output.pointSizeF() - 1);
  m_ui->BUTTON_OUTPUT->setFont(output);
}

// Qt counts rows and columns from 0 and gives the row first, while the panel's handlers count from
// 1 and most take the column first. A click on row 0, column 3 therefore becomes onTableClick(4,
// 1).
void MainPanel::ConnectControls() {
  connect(m_ui->BUTTON_STREAM, &QPushButton::clicked, this, &MainPanel::onStream);
  connect(m_ui->BUTTON_LOAD, &QPushButton::clicked, this, &MainPanel::onLoad);
  connect(m_ui->BUTTON_SAVE, &QPushButton::clicked, this, &MainPanel::onSave);
  connect(m_ui->BUTTON_IMPORT, &QPushButton::clicked, this, &MainPanel::onTableImport);
  connect(m_ui->BUTTON_ADD, &QPushButton::clicked, this, &MainPanel::onTableAdd);
  connect(m_ui->BUTTON_DELETE, &QPushButton::clicked, this, &MainPanel::onTableDelete);
  connect(m_ui->BUTTON_SELECT, &QPushButton::clicked, this, &MainPanel::onTableSelectAll);
  connect(m_ui->BUTTON_DESELECT, &QPushButton::clicked, this, &MainPanel::onTableDeselectAll);
  connect(m_ui->BUTTON_OUTPUT, &QPushButton::clicked, this, &MainPanel::onOutput);
  connect(m_ui->COMBO, &QComboBox::activated, this, &MainPanel::onCombo);
  // A pick from the list arrives through activated, typed text through editingFinished on Enter or
  // when the box loses the focus. onCombo may thus run more than once for the same text.
  connect(m_ui->COMBO->lineEdit(), &QLineEdit::editingFinished, this, &MainPanel::onCombo);
  // The first change of the text takes the red mark away. The flag spares setting the palette
  // again on later keystrokes.
  connect(m_ui->COMBO, &QComboBox::editTextChanged, this, [this] {
    if (m_destinationMarked) MarkDestination(false);
  });
  connect(m_ui->TABLE, &QTableWidget::cellClicked, this,
          [this](int row, int column) { onTableClick(column + 1, row + 1); });
  // Two quick clicks on a cell arrive as a click and a double click. Sending both to the same
  // handler keeps the second from being lost.
  connect(m_ui->TABLE, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int column) { onTableClick(column + 1, row + 1); });
  connect(m_ui->TABLE, &PanelTable::cellEdited, this,
          [this](int row, int column) { onTableValueChanged(column + 1, row + 1); });
  connect(m_ui->TABLE, &PanelTable::rowMenuRequested, this,
          [this](int row, const QPoint& global) { onTableMenu(row + 1, global); });
  connect(m_ui->TABLE_STREAM, &StreamGrid::streamMenuRequested, this,
          [this](int stream, const QPoint& global) { onStreamMenu(stream + 1, global); });
  connect(&m_timerMem, &QTimer::timeout, this, &MainPanel::onTimerMem);
  connect(&m_timerEdit, &QTimer::timeout, this, &MainPanel::onTimerEdit);
  connect(&m_timerError, &QTimer::timeout, this, &MainPanel::onTimerError);
}

// True from panelCB ends the handling here. On false QWidget still does its own part, which the
// close, show and resize cases rely on.
bool MainPanel::event(QEvent* event) {
  if (panelCB(event)) return true;
  return QWidget::event(event);
}

bool MainPanel::panelCB(QEvent* event) {
  switch (event->type()) {
    case QEvent::Close:
      // Once per close: a second close event of a window that is going asks nothing.
      if (m_closing) return false;
      // An open cell editor is finished before the questions, so that the check for unsaved
      // changes goes by what the user has typed.
      m_ui->TABLE->FinishEditing();
      if (!CloseAllowed()) {
        event->ignore();
        return true;
      }
      Stream_Stop(*m_engine);
      // Dropped after the stop, so that whatever was posted while the streams were ending goes too
      // and does not reach a closed panel.
      m_host.DropPosted();
      if (m_state != GuiState::kIdle) Gui_SetState(GuiState::kIdle);
      m_closing = true;
      return false;  // Qt hides the window, and the last window ends the event loop
    case QEvent::Show:
      m_closing = false;
      m_shown = true;
      return false;
    // The menu bar takes a strip at the top and m_client the rest, and the layout is worked out
    // for the client area alone. A bar 22 pixels high in a window of 1000 x 722 leaves 1000 x 700,
    // the design size, so no control moves.
    case QEvent::Resize: {
      const QSize size = static_cast<QResizeEvent*>(event)->size();
      const int bar = MenuBarHeight();
      m_menuBar->setGeometry(0, 0, size.width(), bar);
      m_client->setGeometry(0, bar, size.width(), size.height() - bar);
      Gui_Rescale(size.width(), size.height() - bar);
      return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // The enter and move events both derive from QDropEvent, so one cast serves for both. Qt
      // delivers no drop unless the drag was accepted here.
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->mimeData()->hasUrls()) drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      std::vector<std::string> files;
      for (const QUrl& url : drop->mimeData()->urls()) {
        // Links that are not local files are skipped. If nothing is left, onDrop is not called.
        if (url.isLocalFile()) files.push_back(QDir::toNativeSeparators(url.toLocalFile()).toStdString());
      }
      drop->acceptProposedAction();
      if (!files.empty()) onDrop(files);
      return true;
    }
    default:
      return false;
  }
}

bool MainPanel::CloseAllowed() {
  // Nothing stops before both answers say close: a cancelled question leaves
  // the streams playing. One click must not end a running test.
  if (!Table_CheckForSave(m_model)) return false;
  // Counted only after the save question is settled. With nothing playing the second question is
  // left out and the close goes ahead.
  const int playing = PlayingStreams();
  return playing == 0 ||
         m_dialogs.AskYesNo(kAppName,
                            playing == 1 ? std::string("1 stream is playing. Stop it and close?")
                                         : FormatCut(kMessageChars,
                                                     "%d streams are playing. Stop them and close?",
                                                     playing));
}

int MainPanel::PlayingStreams() const {
  switch (m_state) {
    case GuiState::kIdle:
      return 0;
    case GuiState::kStarting:
      return m_model.state.row_count();  // every row is on its way
    case GuiState::kStreaming:
      break;
  }
  // A row stopped from its block, or whose group halted, plays no more; one
  // reading a new file still plays its old one.
  const StreamGridModel& cells = Grid().Cells();
  int playing = 0;
  for (int i = 0; i < cells.StreamCount(); ++i) {
    const StreamRunState run = cells.RunState(i);
    // Each comparison adds 0 or 1. A starting stream counts as well, because closing would end it
    // too: one playing, one starting and one stopped give 2.
    playing += run == StreamRunState::kPlaying || run == StreamRunState::kStarting;
  }
  return playing;
}

void MainPanel::ShowWindow() {
  QList<QRect> screens;
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    screens.append(primary->availableGeometry());
  }
  for (const QScreen* screen : QGuiApplication::screens()) {
    // The primary screen was put at the head of the list above, so it is left out here to avoid a
    // second entry.
    if (screen != QGuiApplication::primaryScreen()) screens.append(screen->availableGeometry());
  }
  const t_extras& extras = m_model.state.settings_extras;
  const std::string* stored = extras.Find(kWindowGeometryKey);
  const t_window_place place =
      Gui_WindowPlace(stored ? Gui_ParseGeometry(*stored) : std::nullopt, screens,
                      QSize(kDesignWidth, kDesignHeight + MenuBarHeight()), minimumSize());
  // Set before showMaximized too, so that the window has this normal size and place to return to
  // when it is restored.
  setGeometry(place.client);
  if (extras.Get(kWindowMaximizedKey) == "1") {
    showMaximized();
  } else {
    show();
  }
}

// Zero until CreateMenuBar has run, so sizes that include the bar must be taken after it. The size
// hint is used because the bar's real height is itself set from this value in the resize case.
int MainPanel::MenuBarHeight() const { return m_menuBar ? m_menuBar->sizeHint().height() : 0; }

void MainPanel::ApplyColumnWidths() {
  const t_column_widths pixels = Gui_ColumnPixels(m_columns, m_widthDelta);
  // The Status column stretches to the table's edge.
  for (QTableWidget* t : {m_ui->TABLE_HEAD, static_cast<QTableWidget*>(m_ui->TABLE)}) {
    // The loop stops before the last column, which the header stretches: with five columns it sets
    // 0 to 3. Both tables get the same pixels, which keeps the heading over its columns.
    for (int c = 0; c + 1 < t->columnCount(); ++c) t->setColumnWidth(c, pixels[c]);
  }
}

void MainPanel::KeepColumnWidths() {
  // The Status column's share as at the design width, like the TS File column's.
  m_columns[4] = std::max(kMinColumnWidth, m_ui->TABLE->columnWidth(4) - m_widthDelta);
  m_model.state.settings_extras.Set(kColumnWidthsKey, Gui_ColumnWidthsText(m_columns));
}

void MainPanel::KeepWindowPlace() {
  if (!m_shown) return;  // a window never shown has no place of the user's
  // The size to come back to, also when the window is maximised now.
  const QRect normal = isMaximized() ? normalGeometry() : geometry();
  t_extras& extras = m_model.state.settings_extras;
  // Without a valid rectangle the place stored earlier stays as it was; the maximised flag is
  // written in either case.
  if (normal.isValid()) extras.Set(kWindowGeometryKey, Gui_GeometryText(normal));
  extras.Set(kWindowMaximizedKey, isMaximized() ? "1" : "0");
}

void MainPanel::TerminateMainPanel() {
  // The destructor calls this as well, so after an earlier call the flag keeps the settings from
  // being written a second time.
  if (m_terminated) return;
  m_terminated = true;
  m_undo.disconnect(this);  // its destruction clears it, when the menus are gone
  // This writes into the settings extras, so it must run before Ini_Save, and before hide() at the
  // end while the window still has its state.
  KeepWindowPlace();
  Ini_Save(m_model);
  m_images = {};
  // Stops every worker, releases the jobs and caches, ends the socket closer.
  m_engine.reset();
  m_host.DropPosted();
  m_tooltips.clear();
  m_status.close();
  setAcceptDrops(false);
  m_timerMem.stop();
  m_timerEdit.stop();
  m_timerError.stop();
  hide();
}

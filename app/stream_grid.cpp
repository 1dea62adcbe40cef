/*
 * Draws a wall of streams as blocks of three cells and lets mouse and keyboard pick one. The model
 * keeps one t_block per stream and works out text and colours on request: data() finds the block
 * with StreamAt() and asks Look() what has priority. Record updates go through SetStatus() and
 * stay undrawn until StatusesChanged(), while changes to a single stream redraw their block at
 * once. The delegate paints from the model and the view, and the view's current index is the only
 * record of the chosen stream. Build() resets the model before sizing the cells.
 */
#include "app/stream_grid.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "app/panel_table.h"
#include "app/qt_table_view.h"
#include "engine/status_text.h"

namespace {

constexpr int kTextIndent = 3;
// The widest status texts a stream can have: its rate must never be cut.
//                                            thread row error loss position rate    load
constexpr t_stream_status kWidestStatuses[] = {{0, 1, 0, 0, 100.0, 9999.99, 0.0},
                                               {0, 1, 99999, 0, 0.0, 0.0, 0.0}};

const QColor kBackground = ToQColor(kGridBackground);
// The block the keyboard acts on, while the grid has the focus.
const QColor kCurrentFrame(235, 235, 235);

// A frame around the block's three cells, drawn a cell at a time.
void PaintCurrentFrame(QPainter& painter, const QRect& cell, int part) {
  // The painter goes on to other cells, so the pen is put back afterwards.
  painter.save();
  painter.setPen(kCurrentFrame);
  painter.drawLine(cell.topLeft(), cell.topRight());
  painter.drawLine(cell.bottomLeft(), cell.bottomRight());
  // The sides are drawn in the outer cells only, so the three pieces join into one rectangle
  // without lines between the cells.
  if (part == 0) painter.drawLine(cell.topLeft(), cell.bottomLeft());
  if (part == 2) painter.drawLine(cell.topRight(), cell.bottomRight());
  painter.restore();
}

// Paints a cell straight from the model: the picture, or the text on its
// colour. A wall of streams repaints hundreds of these twice a second.
class StreamGridDelegate final : public QStyledItemDelegate {
 public:
  explicit StreamGridDelegate(StreamGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QColor background = index.data(Qt::BackgroundRole).value<QColor>();
    if (index.data(StreamGridModel::kPictureRole).toBool()) {
      PaintCellPicture(*painter, option.rect, background, m_grid->Picture());
    } else {
      painter->fillRect(option.rect, background);
      // Model indexes count from 0, the grid's own cell functions from 1.
      const QString text = m_grid->ShownText(index.column() + 1, index.row() + 1);
      if (!text.isEmpty()) {
        painter->setPen(ToQColor(kGridText));
        painter->setFont(m_grid->font());
        painter->drawText(option.rect.adjusted(kTextIndent, 0, -1, 0),
                          Qt::AlignLeft | Qt::AlignVCenter, text);
      }
    }
    // Drawn last, over the cell's own background, and only with the focus: the focus handlers
    // repaint for this reason.
    if (!m_grid->hasFocus()) return;
    int part = 0;
    const int stream = m_grid->Cells().StreamAt(index, part);
    // The test for -1 matters: with no current stream, CurrentStream() is -1 too, and every spacer
    // cell would otherwise match.
    if (stream >= 0 && stream == m_grid->CurrentStream()) PaintCurrentFrame(*painter, option.rect, part);
  }

 private:
  StreamGrid* m_grid;
};

}  // namespace

int StreamGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_shape.rows;
}

int StreamGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_shape.columns;
}

// Odd rows and every fourth column are spacers. With 3 blocks to a line, row 2, column 5 is part 1
// of stream 2 / 2 * 3 + 5 / 4 = 4. `part` is written even when the result is -1, so it means
// something only together with a valid stream.
int StreamGridModel::StreamAt(const QModelIndex& index, int& part) const {
  part = index.column() % 4;
  if (!index.isValid() || index.row() % 2 != 0 || part == 3) return -1;
  const int stream = index.row() / 2 * m_shape.blocks_per_line + index.column() / 4;
  // The last line may be short: its unused places have cells but no stream.
  return stream < StreamCount() ? stream : -1;
}

// Sets the order of priority: an error hides everything, then comes the stopped look, then
// progress text, then the last status. What is hidden stays stored in the block and shows again
// once the text above it is cleared.
StreamGridModel::t_look StreamGridModel::Look(const t_block& block, int index) const {
  const int band = index / m_shape.blocks_per_line;
  if (!block.error.isEmpty()) {
    const QColor fault = ToQColor(Gui_FaultColour(band));
    return {block.error, fault, fault};
  }
  if (block.stopped) {
    const QColor grey = ToQColor(Gui_AliasColour(band));
    // A stopped stream that is reading a new file shows its progress, still on grey.
    return {block.progress.isEmpty() ? QString::fromLatin1(kStoppedText) : block.progress, grey, grey};
  }
  return {block.progress.isEmpty() ? block.status : block.progress, block.alias,
          block.status_colour};
}

QVariant StreamGridModel::data(const QModelIndex& index, int role) const {
  int part = 0;
  const int stream = StreamAt(index, part);
  // Stays null for spacers and unused places, which then get the plain background and an empty
  // text.
  const t_block* block = stream >= 0 ? &m_blocks[static_cast<std::size_t>(stream)] : nullptr;
  switch (role) {
    case Qt::BackgroundRole:
      if (!block) return kBackground;
      if (part == 0) return block->picture;
      return part == 1 ? Look(*block, stream).alias : Look(*block, stream).status;
    case Qt::DisplayRole:
      if (!block || part == 0) return QString();
      return part == 1 ? block->stream.alias : Look(*block, stream).text;
    case kPictureRole:
      return block != nullptr && part == 0;
    default:
      return {};
  }
}

void StreamGridModel::Reset(const t_grid_shape& shape, std::vector<t_grid_stream> streams) {
  beginResetModel();
  std::vector<t_block> before;
  // The old blocks are kept only when the count matches; otherwise `before` stays empty and every
  // block starts with default run state and no error.
  if (streams.size() == m_blocks.size()) before.swap(m_blocks);
  // Set ahead of the loop because ClearStatus() reads the line length from m_shape.
  m_shape = shape;
  m_blocks.clear();
  m_blocks.reserve(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const int band = static_cast<int>(i) / shape.blocks_per_line;
    t_block& block = m_blocks.emplace_back();
    block.stream = std::move(streams[i]);
    // The status is not carried over, as its colours depend on the line the block was in; the
    // block is blank until its next record.
    ClearStatus(block, static_cast<int>(i));
    block.picture = ToQColor(Gui_PictureColour(block.stream.seamless, band));
    if (!before.empty()) {
      const t_block& was = before[i];
      block.run = was.run;
      block.stopped = was.stopped;
      block.progress = was.progress;
      block.error = was.error;
      block.error_held = was.error_held;
    }
  }
  endResetModel();
}

void StreamGridModel::ClearStatus(t_block& block, int index) {
  block.status.clear();
  block.alias = ToQColor(Gui_AliasColour(index / m_shape.blocks_per_line));
  block.status_colour = kBackground;
}

void StreamGridModel::SetStatus(const t_stream_status& status) {
  // The row comes off the wire: checked before it is counted from.
  if (status.row < 1 || status.row > StreamCount()) return;
  const int index = status.row - 1;
  t_block& block = m_blocks[static_cast<std::size_t>(index)];
  // A record sent before the stop can arrive after it and must not bring colours back.
  if (block.stopped) return;
  const t_status_look look =
      Stream_StatusLook(status, Gui_BandShade(Gui_GridPlace(index, m_shape.blocks_per_line).band));
  block.status = QString::fromStdString(look.text);
  block.alias = block.status_colour = ToQColor(look.colour);
  // While the error is held the new status is stored beneath it, ready to show when the hold ends.
  // Nothing is signalled here: the caller ends a run of records with StatusesChanged().
  if (!block.error_held) block.error.clear();
}

void StreamGridModel::StatusesChanged() {
  // Without rows the last index would be row -1, which is no cell.
  if (m_shape.rows == 0) return;
  emit dataChanged(index(0, 0), index(m_shape.rows - 1, m_shape.columns - 1),
                   {Qt::DisplayRole, Qt::BackgroundRole});
}

void StreamGridModel::SetRunState(int index, StreamRunState state) {
  if (index < 0 || index >= StreamCount()) return;
  t_block& block = m_blocks[static_cast<std::size_t>(index)];
  block.run = state;
  switch (state) {
    case StreamRunState::kStarting:
      break;  // as it was until the progress comes
    case StreamRunState::kStopped:
      block.stopped = true;
      block.progress.clear();
      break;
    case StreamRunState::kPlaying:
    // An error also ends the stopped look; its text comes separately through SetError(). A stream
    // that was not stopped keeps its last status here.
    case StreamRunState::kError:
      // Started again: nothing is known of it until it reports.
      if (block.stopped) ClearStatus(block, index);
      block.stopped = false;
      block.progress.clear();
      break;
  }
  BlockChanged(index);
}

StreamRunState StreamGridModel::RunState(int index) const {
  // An unknown index reads as playing, the state a new block has.
  if (index < 0 || index >= StreamCount()) return StreamRunState::kPlaying;
  return m_blocks[static_cast<std::size_t>(index)].run;
}

void StreamGridModel::SetProgress(int index, const QString& text) {
  if (index < 0 || index >= StreamCount()) return;
  t_block& block = m_blocks[static_cast<std::size_t>(index)];
  // A text that arrives after the reading has ended is dropped, since it would cover the status
  // until the next SetRunState().
  if (block.run != StreamRunState::kStarting) return;
  block.progress = text;
  BlockChanged(index);
}

void StreamGridModel::SetError(int index, const QString& text) {
  if (index < 0 || index >= StreamCount()) return;
  t_block& block = m_blocks[static_cast<std::size_t>(index)];
  block.error = text;
  // Without the hold, the next record, perhaps half a second later, would wipe the text.
  block.error_held = true;
  BlockChanged(index);
}

void StreamGridModel::ReleaseErrors() {
  // Only the hold ends here; the text goes with the next SetStatus(). A stopped block takes no
  // status, so its error stays until it plays and reports again.
  for (t_block& block : m_blocks) block.error_held = false;
}

void StreamGridModel::SetSeamless(int index, bool seamless) {
  if (index < 0 || index >= StreamCount()) return;
  t_block& block = m_blocks[static_cast<std::size_t>(index)];
  if (block.stream.seamless == seamless) return;
  block.stream.seamless = seamless;
  block.picture = ToQColor(Gui_PictureColour(seamless, index / m_shape.blocks_per_line));
  BlockChanged(index);
}

// The place counts from 1 and names the picture cell, so the range runs from the picture over the
// alias to the status.
void StreamGridModel::BlockChanged(int index) {
  const t_grid_place place = Gui_GridPlace(index, m_shape.blocks_per_line);
  emit dataChanged(this->index(place.row - 1, place.column - 1),
                   this->index(place.row - 1, place.column + 1),
                   {Qt::DisplayRole, Qt::BackgroundRole});
}

StreamGrid::StreamGrid(QWidget* parent) : QTableView(parent), m_model(this) {
  setModel(&m_model);
  setItemDelegate(new StreamGridDelegate(this));
  setShowGrid(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The keyboard's block menu needs the focus; the arrow keys choose the block.
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFrameShape(QFrame::NoFrame);
  // One size for every cell; blocks of the smallest size until the grid is laid out.
  QFont font = ArialFont();
  font.setPixelSize(kGridTextPixels);
  setFont(font);
  std::copy(std::begin(kBlockColumnWidths), std::end(kBlockColumnWidths), m_columnWidths);
  const QFontMetrics metrics(font);
  for (const t_stream_status& status : kWidestStatuses) {
    const int text =
        metrics.horizontalAdvance(QString::fromStdString(Stream_StatusLook(status).text));
    // The 2 covers the pixel the delegate leaves free at the right and one to spare. A text 80
    // wide gives a column of 85, of which ShownText() allows 85 - 3 - 1 = 81, so it is not cut.
    m_columnWidths[2] = std::max(m_columnWidths[2], text + kTextIndent + 2);
  }
  std::copy(std::begin(m_columnWidths), std::end(m_columnWidths), m_size.columns);
  // The scroll bar takes the place of the spacer that the last block of a
  // line leaves out, so it never covers a status.
  StyleScrollBar(*verticalScrollBar(), kBlockColumnWidths[3], kBackground);
  for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
    header->hide();
    // Spacers can be narrower than the style's own minimum, which would widen them.
    header->setMinimumSectionSize(1);
    header->setSectionResizeMode(QHeaderView::Fixed);
  }
  // Move events then arrive with no button held.
  viewport()->setMouseTracking(true);
}

void StreamGrid::SetPicture(const QIcon& picture) {
  m_picture = picture;
  // The delegate fetches the picture at each paint, so a repaint is enough and the model is not
  // involved.
  viewport()->update();
}

void StreamGrid::Build(const t_grid_shape& shape, const t_block_size& size,
                       std::vector<t_grid_stream> streams) {
  setUpdatesEnabled(false);
  // Read before the reset, which clears the view's current index. With none chosen the first
  // stream is taken; if the new grid is too small for the old number, SetCurrentStream() leaves
  // none current.
  const int current = std::max(CurrentStream(), 0);
  m_model.Reset(shape, std::move(streams));
  SetCurrentStream(current);
  // Comes after the reset, because widths and heights can only be given to rows and columns that
  // exist.
  ApplyBlockSize(size, true);
  setUpdatesEnabled(true);
}

void StreamGrid::SetBlockSize(const t_block_size& size) {
  if (size == m_size) return;
  setUpdatesEnabled(false);
  ApplyBlockSize(size, size.rows[1] != m_size.rows[1]);
  setUpdatesEnabled(true);
}

void StreamGrid::ApplyBlockSize(const t_block_size& size, bool spacer_rows) {
  if (size.text_pixels != font().pixelSize()) {
    QFont zoomed = font();
    zoomed.setPixelSize(size.text_pixels);
    setFont(zoomed);
  }
  // Rows come at the content height: only the spacers are sized one by one.
  verticalHeader()->setDefaultSectionSize(size.rows[0]);
  const t_grid_shape& shape = Shape();
  if (spacer_rows) {
    for (int r = 1; r < shape.rows; r += 2) setRowHeight(r, size.rows[1]);
  }
  // The four widths repeat along the line: column 6 takes width 2, that of a status cell.
  for (int c = 0; c < shape.columns; ++c) setColumnWidth(c, size.columns[c % 4]);
  // Kept for the comparison in SetBlockSize() and for the page length in moveCursor().
  m_size = size;
}

int StreamGrid::BlockWidth() const {
  // Counts the spacer and the widened status column at the smallest size, whatever the present
  // zoom.
  return m_columnWidths[0] + m_columnWidths[1] + m_columnWidths[2] + m_columnWidths[3];
}

// Measured at the smallest text size, not the zoomed one in use. The 4 pixels added are those
// ShownText() takes off again: a widest alias of 120 asks for 124, which leaves it exactly 120.
// With no rows the result is 4.
int StreamGrid::AliasRoom(const std::vector<t_main_gui_table_row>& rows) const {
  QFont smallest = font();
  smallest.setPixelSize(kGridTextPixels);
  const QFontMetrics metrics(smallest);
  int widest = 0;
  for (const t_main_gui_table_row& row : rows)
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(row.alias)));
  return widest + kTextIndent + 1;
}

void StreamGrid::Clear() {
  // Dropping all blocks also means that the next streams inherit no run state or error from these.
  m_model.Reset({1, 0, 0}, {});
}

QString StreamGrid::CellText(int column, int row) const {
  // A cell outside the grid gives an invalid index and so an empty text.
  return m_model.index(row - 1, column - 1).data(Qt::DisplayRole).toString();
}

QString StreamGrid::ShownText(int column, int row) const {
  const QString text = CellText(column, row);
  if (text.isEmpty() || column < 1 || column > Shape().columns) return text;
  // Only an alias can be longer than its cell.
  const int room = columnWidth(column - 1) - kTextIndent - 1;
  // Uses the view's present font, the one the delegate draws with, so the cut follows the zoom.
  return fontMetrics().elidedText(text, Qt::ElideMiddle, room);
}

QColor StreamGrid::CellBackground(int column, int row) const {
  return m_model.index(row - 1, column - 1).data(Qt::BackgroundRole).value<QColor>();
}

void StreamGrid::CellAt(QPoint point, int& column, int& row) const {
  const QModelIndex index = indexAt(point);
  column = index.isValid() ? index.column() + 1 : 0;
  row = index.isValid() ? index.row() + 1 : 0;
}

namespace {

QModelIndex AliasCell(const StreamGridModel& model, int stream) {
  const t_grid_place place = Gui_GridPlace(stream, model.Shape().blocks_per_line);
  // The place counts from 1, so its picture column taken as a 0-based index is the alias cell
  // beside it.
  return model.index(place.row - 1, place.column);
}

}  // namespace

int StreamGrid::CurrentStream() const {
  int part = 0;
  // A current index on a spacer counts as no stream.
  return m_model.StreamAt(currentIndex(), part);
}

void StreamGrid::SetCurrentStream(int stream) {
  if (stream < 0 || stream >= m_model.StreamCount()) return;
  // NoUpdate moves the current index without selecting anything. The view then calls
  // currentChanged(), which redraws the frame.
  selectionModel()->setCurrentIndex(AliasCell(m_model, stream), QItemSelectionModel::NoUpdate);
}

void StreamGrid::contextMenuEvent(QContextMenuEvent* event) {
  int stream = -1;
  QPoint global = event->globalPos();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    // From the keyboard: the current block's menu, over its alias.
    stream = CurrentStream();
    if (stream >= 0) {
      global = viewport()->mapToGlobal(visualRect(AliasCell(m_model, stream)).center());
    }
  } else {
    int part = 0;
    stream = m_model.StreamAt(indexAt(event->pos()), part);  // the viewport's coordinates
    // The block under the mouse becomes current, so the frame and the menu are about the same
    // stream. Over a spacer the stream is -1 and the current one stays.
    SetCurrentStream(stream);
  }
  // Accepted even when no menu follows, so the event does not go on to the parent widget.
  event->accept();
  if (stream >= 0) emit streamMenuRequested(stream, global);
}

// Works in stream numbers and turns the result into an alias cell at the end, so the cursor never
// rests on a spacer.
QModelIndex StreamGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  (void)modifiers;
  const int count = m_model.StreamCount();
  if (count == 0) return {};
  const int b = Shape().blocks_per_line;
  // Whole lines that fit the viewport, at least one, so a page key still moves in a low window;
  // the inner limit prevents a division by zero. A height of 220 with lines of 50 gives 4.
  const int lines_per_page = std::max(viewport()->height() / std::max(m_size.LineHeight(), 1), 1);
  int stream = CurrentStream();
  if (stream < 0) return AliasCell(m_model, 0);
  switch (action) {
    case MoveLeft:
    case MovePrevious:
      // Goes on to the end of the line above; at the first stream the final clamp holds it.
      --stream;
      break;
    case MoveRight:
    case MoveNext:
      ++stream;
      break;
    case MoveUp:
      if (stream >= b) stream -= b;
      break;
    case MoveDown:
      // Into the last line's last block when the line below is shorter.
      if (stream / b < (count - 1) / b) stream = std::min(stream + b, count - 1);
      break;
    case MovePageUp:
      // Stops at the top line in the same column: from stream 5 with 4 to a line and 3 lines a
      // page, max(-7, 1) gives 1.
      stream = std::max(stream - lines_per_page * b, stream % b);
      break;
    case MovePageDown:
      // Past the end this lands on the last stream, whatever its column.
      stream = std::min(stream + lines_per_page * b, count - 1);
      break;
    case MoveHome:
      stream = 0;
      break;
    case MoveEnd:
      stream = count - 1;
      break;
  }
  return AliasCell(m_model, std::clamp(stream, 0, count - 1));
}

void StreamGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // The base class deals with single cells, but the old and the new frame each cover three.
  viewport()->update();  // the frame goes round a whole block
}

void StreamGrid::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  // The delegate draws the frame only while the grid has the focus, so gaining it must repaint.
  viewport()->update();
}

void StreamGrid::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  // Takes the frame away again; the current stream itself is kept.
  viewport()->update();
}

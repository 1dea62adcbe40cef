#include "app/stream_grid.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "app/panel_table.h"
#include "app/qt_table_view.h"
#include "engine/status_text.h"

namespace {

constexpr int kTextIndent = 3;
constexpr int kTextPixels = 12;
// The widest status texts a stream can have: its rate must never be cut.
//                                            thread row error loss position rate    load
constexpr t_stream_status kWidestStatuses[] = {{0, 1, 0, 0, 100.0, 9999.99, 0.0},
                                               {0, 1, 99999, 0, 0.0, 0.0, 0.0}};

const QColor kBackground = ToQColor(kGridBackground);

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
      return;
    }
    painter->fillRect(option.rect, background);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return;
    const QRect box = option.rect.adjusted(kTextIndent, 0, -1, 0);
    painter->setPen(ToQColor(kGridText));
    painter->setFont(m_grid->font());
    // Only an alias can be longer than its cell.
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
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

const StreamGridModel::t_block* StreamGridModel::BlockAt(int row, int column, int& part) const {
  part = column % 4;
  if (row % 2 != 0 || part == 3) return nullptr;
  const std::size_t index =
      static_cast<std::size_t>(row / 2) * static_cast<std::size_t>(m_shape.blocks_per_line) +
      static_cast<std::size_t>(column / 4);
  return index < m_blocks.size() ? &m_blocks[index] : nullptr;
}

QVariant StreamGridModel::data(const QModelIndex& index, int role) const {
  int part = 0;
  const t_block* block = index.isValid() ? BlockAt(index.row(), index.column(), part) : nullptr;
  switch (role) {
    case Qt::BackgroundRole:
      if (!block) return kBackground;
      return part == 0 ? block->picture : part == 1 ? block->alias : block->status_colour;
    case Qt::DisplayRole:
      if (!block || part == 0) return QString();
      return part == 1 ? block->stream.alias : block->status;
    case kPictureRole:
      return block != nullptr && part == 0;
    default:
      return {};
  }
}

void StreamGridModel::Reset(const t_grid_shape& shape, std::vector<t_grid_stream> streams) {
  beginResetModel();
  m_shape = shape;
  m_blocks.clear();
  m_blocks.reserve(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const int band = static_cast<int>(i) / shape.blocks_per_line;
    m_blocks.push_back(
        {std::move(streams[i]), QString(), {}, ToQColor(Gui_AliasColour(band)), kBackground});
    m_blocks.back().picture = ToQColor(Gui_PictureColour(m_blocks.back().stream.seamless, band));
  }
  endResetModel();
}

void StreamGridModel::SetStatus(const t_stream_status& status) {
  // The row comes off the wire: checked before it is counted from.
  if (status.row < 1 || status.row > StreamCount()) return;
  const int index = status.row - 1;
  const t_status_look look =
      Stream_StatusLook(status, Gui_BandShade(Gui_GridPlace(index, m_shape.blocks_per_line).band));
  t_block& block = m_blocks[static_cast<std::size_t>(index)];
  block.status = QString::fromStdString(look.text);
  block.alias = block.status_colour = ToQColor(look.colour);
}

void StreamGridModel::StatusesChanged() {
  if (m_shape.rows == 0) return;
  emit dataChanged(index(0, 0), index(m_shape.rows - 1, m_shape.columns - 1),
                   {Qt::DisplayRole, Qt::BackgroundRole});
}

StreamGrid::StreamGrid(QWidget* parent) : QTableView(parent), m_model(this) {
  setModel(&m_model);
  setItemDelegate(new StreamGridDelegate(this));
  setShowGrid(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFrameShape(QFrame::NoFrame);
  // One size for every cell.
  QFont font = ArialFont();
  font.setPixelSize(kTextPixels);
  setFont(font);
  std::copy(std::begin(kBlockColumnWidths), std::end(kBlockColumnWidths), m_columnWidths.begin());
  const QFontMetrics metrics(font);
  for (const t_stream_status& status : kWidestStatuses) {
    const int text =
        metrics.horizontalAdvance(QString::fromStdString(Stream_StatusLook(status).text));
    m_columnWidths[2] = std::max(m_columnWidths[2], text + kTextIndent + 2);
  }
  // The scroll bar takes the place of the spacer that the last block of a
  // line leaves out, so it never covers a status.
  StyleScrollBar(*verticalScrollBar(), kBlockColumnWidths[3], kBackground);
  for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
    header->hide();
    header->setMinimumSectionSize(1);
    header->setSectionResizeMode(QHeaderView::Fixed);
  }
  verticalHeader()->setDefaultSectionSize(kLineRowHeights[0]);
  viewport()->setMouseTracking(true);
}

void StreamGrid::SetPicture(const QIcon& picture) {
  m_picture = picture;
  viewport()->update();
}

void StreamGrid::Build(const t_grid_shape& shape, std::vector<t_grid_stream> streams) {
  setUpdatesEnabled(false);
  m_model.Reset(shape, std::move(streams));
  // Rows come at the content height: only the spacers are sized one by one.
  for (int r = 1; r < shape.rows; r += 2) setRowHeight(r, kLineRowHeights[1]);
  for (int c = 0; c < shape.columns; ++c) {
    setColumnWidth(c, m_columnWidths[static_cast<std::size_t>(c % 4)]);
  }
  setUpdatesEnabled(true);
}

int StreamGrid::BlockWidth() const {
  return m_columnWidths[0] + m_columnWidths[1] + m_columnWidths[2] + m_columnWidths[3];
}

void StreamGrid::Clear() {
  m_model.Reset({1, 0, 0}, {});
}

QString StreamGrid::CellText(int column, int row) const {
  return m_model.index(row - 1, column - 1).data(Qt::DisplayRole).toString();
}

QColor StreamGrid::CellBackground(int column, int row) const {
  return m_model.index(row - 1, column - 1).data(Qt::BackgroundRole).value<QColor>();
}

void StreamGrid::CellAt(QPoint point, int& column, int& row) const {
  const QModelIndex index = indexAt(point);
  column = index.isValid() ? index.column() + 1 : 0;
  row = index.isValid() ? index.row() + 1 : 0;
}

/*
 * Draws the stream table's cells, limits and reports the user's edits, and builds tooltips for
 * texts that do not fit. One delegate serves the whole table and a second, derived from it, takes
 * over the port column. Painting and CellTip must agree on geometry: paint and TextRoom both take
 * the tag's place from TagRect and keep kTagGap free beside it. The kColumn constants count from 1
 * and Qt's indexes from 0, hence the - 1 at each use.
 */
#include "app/panel_table.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

#include "table/app_text.h"
#include "table/srt_cell.h"
#include "ts/table_cell.h"

namespace {

constexpr int kTagGap = 4;
constexpr int kTagPadding = 5;
constexpr double kTagFontScale = 0.85;
const QColor kTagBackground(55, 55, 55);
const QColor kTagText(215, 215, 215);

QFont TagFont(const QFont& cell) {
  QFont font = cell;
  // A font sized in pixels reports a point size of -1, so its pixel size is scaled instead: 12
  // pixels become 10. Qt refuses a pixel size of 0, hence the floor of 1.
  if (cell.pointSizeF() > 0) {
    font.setPointSizeF(cell.pointSizeF() * kTagFontScale);
  } else {
    font.setPixelSize(std::max(1, static_cast<int>(cell.pixelSize() * kTagFontScale)));
  }
  return font;
}

// At the cell's right end, a little inside its edges.
QRect TagRect(const QStyleOptionViewItem& option, const QString& tag) {
  const int width = QFontMetrics(TagFont(option.font)).horizontalAdvance(tag) + 2 * kTagPadding;
  const QRect cell = option.rect;
  // A tag text 30 pixels wide makes the box 40 wide; in a cell spanning x 0 to 199 it covers 157
  // to 196.
  return QRect(cell.right() - 2 - width, cell.top() + 3, width, cell.height() - 6);
}

void PaintTag(QPainter& painter, const QRect& rect, const QString& tag, const QFont& cell) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kTagBackground);
  painter.drawRoundedRect(rect, 3, 3);
  painter.setPen(kTagText);
  painter.setFont(TagFont(cell));
  painter.drawText(rect, Qt::AlignCenter, tag);
  painter.restore();
}

class PanelTableDelegate : public QStyledItemDelegate {
 public:
  explicit PanelTableDelegate(PanelTable* table) : QStyledItemDelegate(table), m_table(table) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The mark is drawn without the base class, so this column shows no selection highlight or
    // text.
    if (index.column() == kColumnSelect - 1) {
      PaintCellPicture(*painter, option.rect, index.data(Qt::BackgroundRole).value<QBrush>(),
                       m_table->MarkImage(index.data(kMarkRole).toBool()));
      return;
    }
    const QString tag = index.data(kPacingRole).toString();
    if (index.column() != kColumnTsFile - 1 || tag.isEmpty()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // The path gives up the cell's right end to the tag, so neither covers the other.
    const QRect tag_rect = TagRect(option, tag);
    // The base class paints only inside the narrowed rectangle, so the background under the gap
    // and the tag is filled here first.
    painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QBrush>());
    QStyleOptionViewItem path(option);
    path.rect.setRight(tag_rect.left() - kTagGap);
    QStyledItemDelegate::paint(painter, path, index);
    PaintTag(*painter, tag_rect, tag, option.font);
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // The cast gives null for an editor of another kind, which then keeps its own limits. The
    // limit is in place before the view loads the cell's text.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      line->setMaxLength(static_cast<int>(kTextMaxChars));
    }
    return editor;
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QString tip = m_table->CellTip(index.row(), index.column());
    if (tip.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    }
    return true;
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    QStyledItemDelegate::setModelData(editor, model, index);
    // Sent after the model holds the new text, so that a slot can read it from the cell. Old and
    // new text are not compared: a commit that changes nothing is reported too.
    emit m_table->cellEdited(index.row(), index.column());
  }

 private:
  PanelTable* m_table;
};

// Serves both the painted cell and its tooltip, so the tip shows the same form as the cell.
QString PortShown(const QString& cell) {
  return QString::fromStdString(PortCell_DisplayForm(cell.toStdString()));
}

// A port cell shows its passphrase as "***", as a password field does, but
// in its editor, which starts from the cell's own text.
class PortCellDelegate final : public PanelTableDelegate {
 public:
  using PanelTableDelegate::PanelTableDelegate;

  QString displayText(const QVariant& value, const QLocale& locale) const override {
    return PortShown(PanelTableDelegate::displayText(value, locale));
  }
};

}  // namespace

void PaintCellPicture(QPainter& painter, const QRect& cell, const QBrush& background,
                      const QIcon& picture) {
  painter.fillRect(cell, background);
  // A 40 by 24 cell at the origin gives side 18. center() rounds down to (19, 11), and the + 1
  // makes up for it: the box starts at (11, 3) and leaves equal margins on opposite sides.
  const int side = std::min(cell.width(), cell.height()) - 6;
  const QRect box(cell.center().x() - side / 2 + 1, cell.center().y() - side / 2 + 1, side, side);
  picture.paint(&painter, box, Qt::AlignCenter);
}

QFont ArialFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("DejaVu Sans Condensed")});
  return font;
}

void StyleScrollBar(QScrollBar& bar, int width, const QColor& track) {
  bar.setStyleSheet(
      QStringLiteral(
          "QScrollBar:vertical { width: %1px; margin: 0; background: %2; }"
          "QScrollBar::handle:vertical { background: rgb(125,125,125); min-height: 24px;"
          " border-radius: 2px; }"
          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
          .arg(width)
          .arg(track.name()));
}

PanelTable::PanelTable(QWidget* parent) : QTableWidget(parent) {
  setItemDelegate(new PanelTableDelegate(this));
  setItemDelegateForColumn(kColumnPort - 1, new PortCellDelegate(this));
}

void PanelTable::SetMarkImages(const QIcon& selected, const QIcon& not_selected) {
  m_selected = selected;
  m_notSelected = not_selected;
  viewport()->update();
}

// The signal carries row -1 when the click is below the last row or no row is current, so its
// receivers must expect that.
void PanelTable::contextMenuEvent(QContextMenuEvent* event) {
  int row = -1;
  QPoint global = event->globalPos();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    // From the keyboard: the current row's menu, over its alias.
    row = currentRow();
    if (row >= 0) {
      global = viewport()->mapToGlobal(visualRect(model()->index(row, kColumnAlias - 1)).center());
    }
  } else {
    row = rowAt(event->pos().y());  // the viewport's coordinates
  }
  event->accept();
  emit rowMenuRequested(row, global);
}

int PanelTable::TextRoom(int row, int column) const {
  const QModelIndex index = model()->index(row, column);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  const QString tag = index.data(kPacingRole).toString();
  if (column == kColumnTsFile - 1 && !tag.isEmpty()) {
    option.rect.setRight(TagRect(option, tag).left() - kTagGap);
  }
  // The style's margins on both sides of an item's text.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  // With a style margin of 2, a rectangle 154 pixels wide leaves 154 - 2 * 3 = 148 for the text.
  return option.rect.width() - 2 * margin;
}

QString PanelTable::CellTip(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  if (!cell) return {};
  const QString own = cell->toolTip();
  const QString text = column == kColumnPort - 1 ? PortShown(cell->text()) : cell->text();
  // Measures the form the cell shows, in the item's own font; a text exactly as wide as its room
  // is not cut.
  const bool cut =
      !text.isEmpty() && QFontMetrics(cell->font()).horizontalAdvance(text) > TextRoom(row, column);
  if (!cut) return own;
  return own.isEmpty() ? text : text + '\n' + own;
}

void PanelTable::FinishEditing() {
  if (state() != EditingState) return;
  // Open editors are direct children of the viewport. Committing comes before closing, which would
  // drop the typed text; it runs through the delegate's setModelData, so cellEdited goes out here
  // as well.
  for (QLineEdit* editor : viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

#include "app/panel_table.h"

#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "table/app_text.h"
#include "ts/table_cell.h"

namespace {

class PanelTableDelegate final : public QStyledItemDelegate {
 public:
  explicit PanelTableDelegate(PanelTable* table) : QStyledItemDelegate(table), m_table(table) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (index.column() != kColumnSelect - 1) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    PaintCellPicture(*painter, option.rect, index.data(Qt::BackgroundRole).value<QBrush>(),
                     m_table->MarkImage(index.data(kMarkRole).toBool()));
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      line->setMaxLength(static_cast<int>(kTextMaxChars));
    }
    return editor;
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    QStyledItemDelegate::setModelData(editor, model, index);
    emit m_table->cellEdited(index.row(), index.column());
  }

 private:
  PanelTable* m_table;
};

}  // namespace

void PaintCellPicture(QPainter& painter, const QRect& cell, const QBrush& background,
                      const QIcon& picture) {
  painter.fillRect(cell, background);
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
}

void PanelTable::SetMarkImages(const QIcon& selected, const QIcon& not_selected) {
  m_selected = selected;
  m_notSelected = not_selected;
  viewport()->update();
}

void PanelTable::FinishEditing() {
  if (state() != EditingState) return;
  for (QLineEdit* editor : viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

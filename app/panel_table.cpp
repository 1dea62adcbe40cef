#include "app/panel_table.h"

#include <QLineEdit>
#include <QPainter>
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
    painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QBrush>());
    const int side = std::min(option.rect.width(), option.rect.height()) - 6;
    const QRect box(option.rect.center().x() - side / 2 + 1,
                    option.rect.center().y() - side / 2 + 1, side, side);
    m_table->MarkImage(index.data(kMarkRole).toBool()).paint(painter, box, Qt::AlignCenter);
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

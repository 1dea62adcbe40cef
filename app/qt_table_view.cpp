/*
 * Writes the table layer's records into the cells of a PanelTable. Callers number rows and columns
 * from 1; Cell converts to Qt's 0-based indexes and gives null for a row outside the table, which
 * the writers skip. InsertRow must have made a row's items before the other calls can fill or
 * colour it. The mark and the pacing tag are stored under their own data roles, which the table's
 * delegate reads when it paints.
 */
#include "app/qt_table_view.h"

#include <QPushButton>

#include "app/panel_table.h"
#include "engine/pacing.h"
#include "engine/stream.h"
#include "ts/table_cell.h"

namespace {

constexpr int kColumns = 5;
// Red that reads on both row greys.
const QColor kMissingFileText(255, 105, 105);

QString Text(const std::string& text) { return QString::fromStdString(text); }

struct t_pacing_words {
  PaceMode mode;
  const char* label;
  const char* hint;
};
// Words falls back to the first entry for a mode not listed, so Auto has to stay first.
constexpr t_pacing_words kPacingWords[] = {
    {PaceMode::kAuto, "Auto", "at its average rate where its PCRs keep to it, else along them"},
    {PaceMode::kPcr, "PCR", "along its PCRs"},
    {PaceMode::kConstant, "Constant", "at its average rate"},
};

const t_pacing_words& Words(PaceMode mode) {
  for (const t_pacing_words& w : kPacingWords) {
    if (w.mode == mode) return w;
  }
  return kPacingWords[0];
}

}  // namespace

QColor ToQColor(t_rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

QString PacingLabel(PaceMode mode) { return QString::fromLatin1(Words(mode).label); }

QString PacingHint(PaceMode mode) { return QString::fromLatin1(Words(mode).hint); }

QtTableView::QtTableView(QWidget& window, PanelTable& table, QPushButton& save,
                         QPushButton& remove)
    : m_window(window), m_table(table), m_save(save), m_delete(remove) {}

QTableWidgetItem* QtTableView::Cell(int row, int column) const {
  // Row 1, column 5 becomes item(0, 4); row 0 and rows past the last give null.
  if (row < 1 || row > m_table.rowCount()) return nullptr;
  return m_table.item(row - 1, column - 1);
}

void QtTableView::InsertRow(int row) {
  // With three rows, row 4 becomes index 3 and appends.
  m_table.insertRow(row - 1);
  m_table.setRowHeight(row - 1, kRowHeightPixels);
  const QFont font(QStringLiteral("Arial"));
  for (int c = 1; c <= kColumns; ++c) {
    auto* item = new QTableWidgetItem;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without the editable flag the other columns open no editor.
    if (c == kColumnAlias || c == kColumnPort) flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    item->setForeground(ToQColor(kRowTextColour));
    item->setFont(font);
    item->setTextAlignment(c == kColumnPort ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    // The table owns the item from here on.
    m_table.setItem(row - 1, c - 1, item);
  }
}

void QtTableView::ShowRow(const t_main_gui_table_row& record) {
  if (QTableWidgetItem* mark = Cell(record.row, kColumnSelect)) {
    mark->setData(kMarkRole, record.selected != 0);
  }
  if (QTableWidgetItem* alias = Cell(record.row, kColumnAlias)) alias->setText(Text(record.alias));
  if (QTableWidgetItem* file = Cell(record.row, kColumnTsFile)) {
    file->setText(Text(record.ts_file));
    // A chosen pacing shows as a tag at the cell's end; auto, the default, as nothing.
    const PaceMode pacing = Stream_RowPacing(record);
    // A path whose file is gone or empty stays, in red, until it is there.
    const bool missing = !record.ts_file.empty() && record.size_mb == 0;
    file->setForeground(missing ? kMissingFileText : ToQColor(kRowTextColour));
    QString tip = missing ? QStringLiteral("File not found") : Text(record.ts_file);
    if (pacing == PaceMode::kAuto) {
      // An empty value takes away the tag of an earlier pacing.
      file->setData(kPacingRole, QVariant());
    } else {
      file->setData(kPacingRole, PacingLabel(pacing));
      // A row without a path has nothing before this, so its tip starts with "Pacing:".
      if (!tip.isEmpty()) tip += '\n';
      tip += QStringLiteral("Pacing: %1, %2").arg(PacingLabel(pacing), PacingHint(pacing));
    }
    file->setToolTip(tip);
  }
  if (QTableWidgetItem* port = Cell(record.row, kColumnPort)) port->setText(Text(record.port));
}

void QtTableView::DeleteRow(int row) {
  // Deletes the row's items too; the rows below move up and their numbers drop by one.
  m_table.removeRow(row - 1);
}

// Covers the status column as well, so a status colour has to be set again after this.
void QtTableView::ColourRow(int row, t_rgb background) {
  for (int c = 1; c <= kColumns; ++c) {
    if (QTableWidgetItem* item = Cell(row, c)) item->setBackground(ToQColor(background));
  }
}

// Turning updates on again repaints the table.
void QtTableView::SetTableVisible(bool visible) {
  // Held back rather than hidden: hiding would take the keyboard focus away.
  m_table.setUpdatesEnabled(visible);
}

void QtTableView::SetSaveDeleteEnabled(bool enabled) {
  m_save.setEnabled(enabled);
  m_delete.setEnabled(enabled);
}

void QtTableView::SetTitle(std::string_view title) {
  m_window.setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
}

void QtTableView::SetStatusText(int row, const QString& text) {
  if (QTableWidgetItem* item = Cell(row, kColumnStatus)) item->setText(text);
}

void QtTableView::SetStatusColour(int row, t_rgb background) {
  if (QTableWidgetItem* item = Cell(row, kColumnStatus)) item->setBackground(ToQColor(background));
}

void QtTableView::ClearStatusColumn() {
  // Only the texts go; the status colours stay.
  for (int r = 1; r <= m_table.rowCount(); ++r) SetStatusText(r, QString());
}

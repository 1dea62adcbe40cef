#pragma once
// The table layer's drawing calls on the panel's stream table, its Save and
// Delete buttons and the window title.

#include <QColor>
#include <QString>

#include <cstdint>

#include "table/table_view.h"

class PanelTable;
class QPushButton;
class QTableWidgetItem;
class QWidget;

class QtTableView final : public TableView {
 public:
  QtTableView(QWidget& window, PanelTable& table, QPushButton& save, QPushButton& remove);

  void InsertRow(int row) override;
  void ShowRow(const t_main_gui_table_row& record) override;
  void DeleteRow(int row) override;
  void ColourRow(int row, t_rgb background) override;
  void SetTableVisible(bool visible) override;
  void SetSaveDeleteEnabled(bool enabled) override;
  void SetTitle(std::string_view title) override;

  /// The status cell (column 5) of table row `row`; nothing for a row not in the table.
  void SetStatusText(int row, const QString& text);
  void SetStatusColour(int row, t_rgb background);
  /// Empties every status cell.
  void ClearStatusColumn();

 private:
  QTableWidgetItem* Cell(int row, int column) const;

  QWidget& m_window;
  PanelTable& m_table;
  QPushButton& m_save;
  QPushButton& m_delete;
};

/// The colour as Qt takes it.
QColor ToQColor(t_rgb rgb);

enum class PaceMode : std::int32_t;
/// A pacing mode as the window names it ("Auto", "PCR", "Constant").
QString PacingLabel(PaceMode mode);
/// What the mode does, in a few words.
QString PacingHint(PaceMode mode);

#pragma once
// The editable stream table: a table widget whose selection-mark column shows
// a centred picture and whose text editors keep the 499-character field limit.

#include <QIcon>
#include <QTableWidget>

class QPainter;
class QScrollBar;

class PanelTable final : public QTableWidget {
  Q_OBJECT
 public:
  explicit PanelTable(QWidget* parent = nullptr);

  /// Pictures of a selected and an unselected row, taken at panel set-up.
  void SetMarkImages(const QIcon& selected, const QIcon& not_selected);
  const QIcon& MarkImage(bool selected) const { return selected ? m_selected : m_notSelected; }

  bool IsEditing() const { return state() == EditingState; }

  /// Commits the text of an open cell editor and closes it, so that a
  /// command sees what the user has typed.
  void FinishEditing();

  /// The tooltip of cell (row, column), both 0-based: its whole text as the
  /// cell shows it when the cell cuts it (before the cell's own tip), else
  /// the cell's own tip.
  QString CellTip(int row, int column) const;

 signals:
  /// The user has committed an edit of cell (row, column), both 0-based.
  /// Writes of the program do not count.
  void cellEdited(int row, int column);
  /// The user asked for the menu of `row` (0-based) at `global`, by the
  /// mouse or the keyboard.
  void rowMenuRequested(int row, const QPoint& global);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  /// Pixels the text of cell (row, column) has, beside a pacing tag.
  int TextRoom(int row, int column) const;

  QIcon m_selected;
  QIcon m_notSelected;
};

/// Fills `cell` and draws `picture` centred in it, a few pixels inside its
/// edges: how the tables show their picture cells.
void PaintCellPicture(QPainter& painter, const QRect& cell, const QBrush& background,
                      const QIcon& picture);

/// Arial, or a face as narrow where there is none (Liberation Sans has its
/// widths, DejaVu Sans Condensed nearly): texts fit the cells drawn for Arial.
QFont ArialFont();

/// A vertical scroll bar in the dark panel's colours, `width` pixels wide,
/// its track in `track` (the background of what it scrolls).
void StyleScrollBar(QScrollBar& bar, int width, const QColor& track);

/// Item data role holding a row's selection flag in column 1.
inline constexpr int kMarkRole = Qt::UserRole + 1;
/// Item data role holding, in the TS File column, the short name of a pacing
/// the user chose for the row; empty for the default.
inline constexpr int kPacingRole = Qt::UserRole + 2;

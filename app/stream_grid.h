#pragma once
// The streaming grid TABLE_STREAM: one block of picture, alias and status
// cells per stream, side by side and line by line. The cells are numbers in
// a model rather than an item each, so a status update of hundreds of
// streams writes a few arrays and redraws once.

#include <QAbstractTableModel>
#include <QIcon>
#include <QTableView>

#include <array>
#include <vector>

#include "app/live_layout.h"
#include "engine/status.h"

class QString;

/// What the grid shows of a stream besides its status.
struct t_grid_stream {
  QString alias;
  bool seamless = true;
};

class StreamGridModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  /// Item data role telling the picture cells (true) from the text cells.
  static constexpr int kPictureRole = Qt::UserRole + 1;

  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void Reset(const t_grid_shape& shape, std::vector<t_grid_stream> streams);
  /// `status` drawn into its row's block; a row outside the table changes nothing.
  void SetStatus(const t_stream_status& status);
  /// Everything set since the last call is drawn at the next paint.
  void StatusesChanged();

  const t_grid_shape& Shape() const { return m_shape; }
  int StreamCount() const { return static_cast<int>(m_blocks.size()); }

 private:
  struct t_block {
    t_grid_stream stream;
    QString status;
    QColor picture, alias, status_colour;
  };
  /// The block and which of its columns (0 picture, 1 alias, 2 status)
  /// cell (row, column) shows, 0-based; null for every other cell.
  const t_block* BlockAt(int row, int column, int& part) const;

  t_grid_shape m_shape{1, 0, 0};
  std::vector<t_block> m_blocks;
};

class StreamGrid final : public QTableView {
  Q_OBJECT
 public:
  explicit StreamGrid(QWidget* parent = nullptr);

  /// PICTURE_SEAMLESS's image, drawn in every block's first cell.
  void SetPicture(const QIcon& picture);
  const QIcon& Picture() const { return m_picture; }

  /// Lays out `streams` in the grid of `shape`, drawn once when done.
  void Build(const t_grid_shape& shape, std::vector<t_grid_stream> streams);
  /// No rows: the next build runs in full.
  void Clear();
  const t_grid_shape& Shape() const { return m_model.Shape(); }
  StreamGridModel& Cells() { return m_model; }
  const StreamGridModel& Cells() const { return m_model; }

  /// Text and background of cell (column, row), both 1-based.
  QString CellText(int column, int row) const;
  QColor CellBackground(int column, int row) const;
  /// The 1-based cell under `point` of the viewport; (0, 0) over no cell.
  void CellAt(QPoint point, int& column, int& row) const;
  /// Widths of a block's columns: the status column holds the longest status
  /// text in the grid's one font.
  const std::array<int, 4>& BlockColumnWidths() const { return m_columnWidths; }
  int BlockWidth() const;

 private:
  StreamGridModel m_model;
  QIcon m_picture;
  std::array<int, 4> m_columnWidths;
};

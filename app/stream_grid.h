#pragma once
// The streaming grid TABLE_STREAM: one block of picture, alias and status
// cells per stream, side by side and line by line. The cells are numbers in
// a model rather than an item each, so a status update of hundreds of
// streams writes a few arrays and redraws once.

#include <QAbstractTableModel>
#include <QIcon>
#include <QTableView>

#include <vector>

#include "app/live_layout.h"
#include "engine/status.h"
#include "engine/stream_host.h"
#include "table/table_row.h"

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

  /// Lays `streams` out in `shape`. The same number of streams again is a
  /// new layout of the same ones: what each block was told stays.
  void Reset(const t_grid_shape& shape, std::vector<t_grid_stream> streams);
  /// `status` drawn into its row's block; a row outside the table or a
  /// stopped one changes nothing. It ends an error shown on the block once
  /// the user has seen its message.
  void SetStatus(const t_stream_status& status);
  /// Everything set since the last call is drawn at the next paint.
  void StatusesChanged();

  // What a change of one stream shows on its block (`index` 0-based; an
  // index outside the grid changes nothing). Each is drawn at once.
  /// Stopped: "Stopped" on grey, until it plays again and reports. Starting:
  /// its new file is being read (the progress text shows).
  void SetRunState(int index, StreamRunState state);
  StreamRunState RunState(int index) const;
  /// The progress text of a new file being read, while the block is starting.
  void SetProgress(int index, const QString& text);
  /// A short error text in red, held until ReleaseErrors().
  void SetError(int index, const QString& text);
  /// The next status of each block ends its error.
  void ReleaseErrors();
  void SetSeamless(int index, bool seamless);

  const t_grid_shape& Shape() const { return m_shape; }
  int StreamCount() const { return static_cast<int>(m_blocks.size()); }
  /// The stream whose picture, alias or status cell `index` is, with the part
  /// (0 picture, 1 alias, 2 status); -1 for every other cell.
  int StreamAt(const QModelIndex& index, int& part) const;

 private:
  struct t_block {
    t_grid_stream stream;
    QString status;  ///< of its last record
    QColor picture, alias, status_colour;
    StreamRunState run = StreamRunState::kPlaying;
    bool stopped = false;  ///< looks stopped, also while a new file is read for it
    QString progress;
    QString error;
    bool error_held = false;
  };
  /// The texts and colours a block shows now.
  struct t_look {
    QString text;
    QColor alias, status;
  };
  t_look Look(const t_block& block, int index) const;
  /// The block as before its first record.
  void ClearStatus(t_block& block, int index);
  void BlockChanged(int index);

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

  /// Lays out `streams` in the grid of `shape` with blocks of `size`, drawn
  /// once when done.
  void Build(const t_grid_shape& shape, const t_block_size& size,
             std::vector<t_grid_stream> streams);
  /// Blocks of `size` in the grid's present shape: columns, rows and text.
  void SetBlockSize(const t_block_size& size);
  const t_block_size& BlockSize() const { return m_size; }
  /// No rows: the next build runs in full.
  void Clear();
  const t_grid_shape& Shape() const { return m_model.Shape(); }
  StreamGridModel& Cells() { return m_model; }
  const StreamGridModel& Cells() const { return m_model; }

  /// Text and background of cell (column, row), both 1-based.
  QString CellText(int column, int row) const;
  /// The text as the cell shows it: a long alias cut in the middle, so both
  /// its front and its numbered end stay.
  QString ShownText(int column, int row) const;
  QColor CellBackground(int column, int row) const;
  /// The 1-based cell under `point` of the viewport; (0, 0) over no cell.
  void CellAt(QPoint point, int& column, int& row) const;
  /// Widths of the smallest block's columns: the status column holds the
  /// longest status text at kGridTextPixels.
  const int (&BlockColumnWidths() const)[4] { return m_columnWidths; }
  /// The smallest block's width.
  int BlockWidth() const;
  /// Room the longest alias of `rows` takes in its cell at kGridTextPixels.
  int AliasRoom(const std::vector<t_main_gui_table_row>& rows) const;

  /// The stream of the current cell, the one the keyboard acts on; -1 for none.
  int CurrentStream() const;
  /// Makes stream `stream` (0-based) the current one.
  void SetCurrentStream(int stream);

 signals:
  /// The user asked for the menu of stream `stream` (0-based) at `global`,
  /// by the mouse or the keyboard.
  void streamMenuRequested(int stream, const QPoint& global);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  /// The arrow keys go from block to block.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ApplyBlockSize(const t_block_size& size, bool spacer_rows);

  StreamGridModel m_model;
  QIcon m_picture;
  int m_columnWidths[4] = {};
  t_block_size m_size;
};

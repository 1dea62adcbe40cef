#pragma once
// The streaming view in plain numbers: the grid's shape and where each
// stream's block sits, the graphs' colours and output axis, and where the
// grid's tooltip goes. Qt-free, so the rules are checked without a window.

#include <string>

#include "app/status_store.h"
#include "table/table_view.h"

/// Columns of one stream block: picture, alias, status, spacer. The status
/// column is this wide at least and wider where the grid's font needs it for
/// the longest status text (StreamGrid::BlockColumnWidths).
inline constexpr int kBlockColumnWidths[4] = {20, 80, 140, 5};
inline constexpr int kBlockWidth = 245;
/// Rows of one grid line: content, spacer.
inline constexpr int kLineRowHeights[2] = {20, 5};
/// The grid's text at the smallest block.
inline constexpr int kGridTextPixels = 12;
/// Blocks grow with the room up to this many times the smallest, in steps,
/// so that a few streams fill the view and text sizes stay few.
inline constexpr double kLargestBlockZoom = 3.0;
inline constexpr double kBlockZoomStep = 0.25;

/// The size of every block of the grid and how many go side by side.
struct t_block_size {
  double zoom = 1.0;  ///< of the text, the heights and every column but the alias
  int blocks_per_line = 1;
  int columns[4] = {20, 80, 140, 5};  ///< the alias takes what the line leaves
  int rows[2] = {20, 5};              ///< content, spacer
  int text_pixels = kGridTextPixels;

  int Width() const { return columns[0] + columns[1] + columns[2] + columns[3]; }
  int LineHeight() const { return rows[0] + rows[1]; }
  friend bool operator==(const t_block_size&, const t_block_size&) = default;
};

/// The blocks of `stream_count` streams in a grid of `width` x `height`
/// pixels, given the smallest block's `columns` (the status column fitted to
/// the font at kGridTextPixels) and the room the longest alias takes at that
/// font. The largest zoom up to `largest_zoom` whose lines all fit the
/// height, else the smallest block; the blocks then share the line's width
/// out to their aliases, at most `largest_zoom` times the smallest block
/// wide or as wide as the longest alias needs.
t_block_size Gui_BlockSize(int width, int height, int stream_count, const int (&columns)[4],
                           int alias_pixels = 0, double largest_zoom = kLargestBlockZoom);

inline constexpr t_rgb kGridBackground{32, 32, 32};
inline constexpr t_rgb kGridText{255, 255, 255};
/// Output graph's plot.
inline constexpr t_rgb kOutputPlotColour{0, 255, 0};
/// Behind the graphs' plots: every plot colour must stand out from it.
inline constexpr t_rgb kPlotBackground{20, 20, 20};

struct t_grid_shape {
  int blocks_per_line = 1;
  int rows = 0;     ///< two per grid line
  int columns = 0;  ///< four per block, the last spacer left out
};

/// The grid for `stream_count` streams in a table `table_width` pixels wide
/// with blocks `block_width` pixels wide; never less than one block per line.
t_grid_shape Gui_GridShape(int table_width, int stream_count, int block_width = kBlockWidth);

struct t_grid_place {
  int column = 0;  ///< 1-based: the block's picture cell; alias +1, status +2
  int row = 0;     ///< 1-based
  int band = 0;    ///< the grid line, 0-based
};

/// The block of stream `index` (0-based) with `b` blocks per line.
t_grid_place Gui_GridPlace(int index, int b);

/// The stream whose block holds grid cell (column, row), both 1-based with 0
/// for no cell, or -1 over a spacer column, an empty place or no cell. A
/// spacer row counts with the line below it.
int Gui_GridStreamAt(int column, int row, int b, int stream_count);

/// 130 on even grid lines, 100 on odd ones.
int Gui_BandShade(int band);
/// The picture cell: green when the stream loops seamlessly, olive otherwise.
t_rgb Gui_PictureColour(bool seamless, int band);
/// The alias cell until a status arrives; a stopped stream's alias and status cells.
t_rgb Gui_AliasColour(int band);
/// Alias and status cells of a stream in fault: the red of "Packet loss".
t_rgb Gui_FaultColour(int band);
/// The status text of a stopped stream.
inline constexpr char kStoppedText[] = "Stopped";

/// Colour of sender thread `index`'s load plot; white beyond the table.
/// Each has a contrast of at least kLeastPlotContrast on kPlotBackground.
t_rgb GetPlotColor(int index);
inline constexpr double kLeastPlotContrast = 3.0;
/// The contrast ratio of two colours (1 to 21), by their relative luminance.
double Gui_Contrast(t_rgb a, t_rgb b);

struct t_output_axis {
  double top = 1.0;
  int ticks = 5;  ///< labelled values, both ends included
};

/// The output graph's y axis: from 0 to the next round figure above
/// `largest`, so the curve never touches the top.
t_output_axis Gui_OutputAxis(double largest);
/// The thread-load graph's y axis in percent: 0 to 5 at least, else as the
/// output axis, but never above 100 for loads that are not.
t_output_axis Gui_LoadAxis(double largest);

/// The graphs' height the window starts with, and the least a drag leaves
/// to the graphs and to the grid.
inline constexpr int kGraphsHeight = 196;
inline constexpr int kLeastGraphsHeight = 80;
inline constexpr int kLeastGridHeight = 50;

/// Where the grid ends and the graphs begin, from the top down: the grid's
/// bottom edge (exclusive), the splitter bar, the graphs' labels, the graphs.
struct t_live_split {
  int grid_bottom = 0;
  int splitter_top = 0;
  int splitter_height = 0;
  int label_top = 0;
  int graphs_top = 0;
  int graphs_height = 0;
};

/// The split of a client area `height` pixels high whose grid starts at
/// `grid_top`, with graphs `wanted` pixels high (0 or less: kGraphsHeight)
/// held to what the grid and the graphs need at least.
t_live_split Gui_LiveSplit(int height, int grid_top, int wanted);

struct t_tooltip_place {
  int x = 0;
  int y = 0;
};

/// Where the grid's tooltip of `width` x `height` goes for a pointer at
/// (x, y), all in panel coordinates: 10 pixels below the pointer, right of it
/// in the left half of the panel and left of it in the right half; kept
/// inside the panel, above the pointer where it would run off the bottom.
t_tooltip_place Gui_TooltipPlace(int x, int y, int width, int height, int panel_width,
                                 int panel_height);

struct t_status_summary {
  std::string text;
  bool faulty = false;  ///< a row reports packet loss or a halt
};

/// The line above the grid that counts the rows by their last report (and
/// those stopped), so that a fault scrolled out of sight is still seen;
/// until the first report it says that the streams are starting.
t_status_summary Gui_StatusSummary(const t_status_counts& counts);

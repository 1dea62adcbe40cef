/*
 * Turns counts and pixel sizes into the layout, colours, axes and texts of the streaming view. The
 * functions keep no state: results depend on the arguments and the constants here and in the
 * header. Block size comes first, since the blocks per line it picks are the `b` that cell
 * placement and pointer lookup must share, or a pointer would map to the wrong stream. The axis,
 * split, tooltip and summary functions stand on their own, except that the load axis builds on the
 * output axis.
 */
#include "app/live_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/text_limits.h"

namespace {

constexpr int kTooltipOffset = 10;

// Pure blue and the dark shades of the first table vanished on the graphs'
// background: light shades of the same hues take their places, and the last
// colour no longer repeats the sixth, so the legend tells every thread apart.
constexpr t_rgb kPlotColours[] = {
    {255, 0, 0},     {0, 255, 0},     {90, 150, 255},  {0, 255, 255},   {255, 0, 255},
    {255, 255, 0},   {255, 140, 0},   {170, 140, 255}, {0, 170, 0},     {0, 160, 160},
    {220, 110, 220}, {170, 170, 0},   {192, 192, 192}, {140, 140, 140}, {255, 170, 170},
};
constexpr t_rgb kPlotWhite{255, 255, 255};
constexpr double kLoadAxisLeastTop = 5.0;
constexpr double kLoadAxisMost = 100.0;
// From the grid's bottom to the graphs' top: the splitter bar, then the labels.
constexpr int kGridToGraphs = 29;
// The 9 pixels by which this falls short of kGridToGraphs become the splitter bar's height in
// Gui_LiveSplit.
constexpr int kLabelToGraphs = 20;

// Round figures for the output axis, with as many labels as divide them evenly.
struct t_round_figure {
  double mantissa;
  // Both ends count, so 3 with 4 ticks is labelled 0, 1, 2, 3.
  int ticks;
};
// Must stay in ascending order, because Gui_OutputAxis takes the first figure that lies above the
// value. The closing 10 serves values from 8 up to the next decade.
constexpr t_round_figure kRoundFigures[] = {{1, 5}, {1.5, 4}, {2, 5}, {3, 4}, {4, 5},
                                            {5, 6}, {6, 4},   {8, 5}, {10, 6}};

}  // namespace

// Rounds the lines up, so a part-filled last line still gets its rows. At 500 pixels with blocks
// of 245, two fit side by side; 5 streams then need 3 lines, which gives 6 rows and 7 columns.
t_grid_shape Gui_GridShape(int table_width, int stream_count, int block_width) {
  t_grid_shape shape;
  shape.blocks_per_line = std::max(table_width / std::max(block_width, 1), 1);
  const int b = shape.blocks_per_line;
  const int lines = (std::max(stream_count, 0) + b - 1) / b;
  shape.rows = 2 * lines;
  shape.columns = 4 * b - 1;
  return shape;
}

// Tries zooms from the largest down and keeps the first that fits. With the default columns, 5
// streams in 1000 x 300 fail at 3.0 (5 lines of 75 pixels), 2.75 and 2.5 (5 of 63, 315 in all),
// and fit at 2.25 with 5 lines of 56. The alias then grows from 180 to 364 pixels, which brings
// the block to 735, three times the smallest.
t_block_size Gui_BlockSize(int width, int height, int stream_count, const int (&columns)[4],
                           int alias_pixels, double largest_zoom) {
  const int streams = std::max(stream_count, 1);
  const int smallest = columns[0] + columns[1] + columns[2] + columns[3];
  const auto scaled = [](int pixels, double zoom) {
    return static_cast<int>(std::lround(pixels * zoom));
  };
  t_block_size size;
  // The small addend keeps a quotient that rounding left just under a whole number from losing a
  // step. The defaults give 8 steps, from 3.0 down to 1.0.
  const int steps = static_cast<int>(std::floor((largest_zoom - 1.0) / kBlockZoomStep + 1e-9));
  for (int step = std::max(steps, 0); step >= 0; --step) {
    size.zoom = 1.0 + step * kBlockZoomStep;
    const int block = std::max(scaled(smallest, size.zoom), 1);
    size.blocks_per_line = std::max(width / block, 1);
    const int lines = (streams + size.blocks_per_line - 1) / size.blocks_per_line;
    const int line = scaled(kLineRowHeights[0], size.zoom) + scaled(kLineRowHeights[1], size.zoom);
    // When nothing fits, the loop runs out and leaves the values of step 0, the smallest block.
    if (block <= width && lines * line <= height) break;
  }
  for (int i = 0; i < 4; ++i) size.columns[i] = scaled(columns[i], size.zoom);
  for (int i = 0; i < 2; ++i) size.rows[i] = scaled(kLineRowHeights[i], size.zoom);
  size.text_pixels = scaled(kGridTextPixels, size.zoom);
  // The line's spare width goes to the aliases, up to the largest block or
  // as far as the longest alias needs.
  const int others = size.Width() - size.columns[1];
  const int most = std::max(scaled(smallest, largest_zoom), others + scaled(alias_pixels, size.zoom));
  const int shared = std::min(width / size.blocks_per_line, most);
  // Where even one block is wider than the line, the difference is negative and the alias keeps
  // its zoomed width.
  size.columns[1] += std::max(shared - size.Width(), 0);
  return size;
}

// Skips the spacers by stepping 4 columns and 2 rows. With `b` = 2, stream 5 lands at column 5,
// row 5, band 2. `b` must not be zero.
t_grid_place Gui_GridPlace(int index, int b) {
  return {(index % b) * 4 + 1, (index / b) * 2 + 1, index / b};
}

// The inverse of Gui_GridPlace. Integer division maps the three content columns of a block to the
// same number: with `b` = 2, columns 5 to 7 in row 5 give 2 * 2 + 1 = stream 5, and so does spacer
// row 4. `column` is not compared with the line's width, so it has to come from a grid shaped for
// the same `b`.
int Gui_GridStreamAt(int column, int row, int b, int stream_count) {
  if (column < 1 || row < 1 || b < 1 || column % 4 == 0) return -1;
  const int index = (row / 2) * b + column / 4;
  return index < stream_count ? index : -1;
}

int Gui_BandShade(int band) {
  return band % 2 == 0 ? 130 : 100;
}

t_rgb Gui_PictureColour(bool seamless, int band) {
  const bool even = band % 2 == 0;
  if (seamless) return even ? t_rgb{0, 130, 0} : t_rgb{0, 100, 0};
  return even ? t_rgb{160, 160, 0} : t_rgb{130, 130, 0};
}

t_rgb Gui_AliasColour(int band) {
  return band % 2 == 0 ? t_rgb{110, 110, 110} : t_rgb{80, 80, 80};
}

t_rgb Gui_FaultColour(int band) {
  const auto s = static_cast<std::uint8_t>(Gui_BandShade(band));
  return {s, 0, 0};
}

t_rgb GetPlotColor(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kPlotColours))) return kPlotWhite;
  return kPlotColours[index];
}

// The order of the arguments does not matter, as the lighter colour always goes on top. White on
// black gives 1.05 / 0.05 = 21.
double Gui_Contrast(t_rgb a, t_rgb b) {
  const auto luminance = [](t_rgb c) {
    const auto linear = [](std::uint8_t v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

t_output_axis Gui_LoadAxis(double largest) {
  // Written as a negated comparison so that NaN also gets the least axis.
  if (!(largest > kLoadAxisLeastTop)) return {kLoadAxisLeastTop, 6};
  const t_output_axis axis = Gui_OutputAxis(largest);
  // A load of exactly 100 would otherwise get a top of 150, as the output axis goes strictly above
  // its value.
  if (axis.top > kLoadAxisMost && largest <= kLoadAxisMost) return {kLoadAxisMost, 6};
  return axis;
}

t_live_split Gui_LiveSplit(int height, int grid_top, int wanted) {
  const int most = height - grid_top - kGridToGraphs - kLeastGridHeight;
  const int graphs = wanted > 0 ? wanted : kGraphsHeight;
  t_live_split split;
  // The graphs' minimum is applied last, so in a low window it wins over the grid's. With a height
  // of 600, a grid top of 50 and nothing wanted, the graphs get 196 pixels, start at 404 and the
  // grid ends at 375.
  split.graphs_height = std::max(std::min(graphs, most), kLeastGraphsHeight);
  split.graphs_top = height - split.graphs_height;
  split.label_top = split.graphs_top - kLabelToGraphs;
  split.grid_bottom = split.graphs_top - kGridToGraphs;
  split.splitter_top = split.grid_bottom;
  split.splitter_height = split.label_top - split.grid_bottom;
  return split;
}

// Scales the round figures by the value's power of ten: 7.3 gives a top of 8, and 8 itself gives
// 10. Zero, negative, NaN and infinite values get the default axis of 0 to 1.
t_output_axis Gui_OutputAxis(double largest) {
  if (!(largest > 0.0) || !std::isfinite(largest)) return {};
  double base = std::pow(10.0, std::floor(std::log10(largest)));
  // The figure must lie above, also where log10 rounds to the wrong decade.
  for (int decade = 0; decade < 3; ++decade, base *= 10.0) {
    for (const t_round_figure& f : kRoundFigures) {
      const double top = f.mantissa * base;
      if (top > largest && std::isfinite(top)) return {top, f.ticks};
    }
  }
  // Reached when no finite figure lies above the value, as near the largest double.
  return {largest, 5};
}

t_tooltip_place Gui_TooltipPlace(int x, int y, int width, int height, int panel_width,
                                 int panel_height) {
  t_tooltip_place p;
  p.x = x < panel_width / 2 ? x + kTooltipOffset : x - width - kTooltipOffset;
  p.y = y + kTooltipOffset;
  if (p.y + height > panel_height) p.y = y - kTooltipOffset - height;
  // The lower bound is applied last, so a tooltip larger than the panel keeps its top left corner
  // in view.
  p.x = std::max(std::min(p.x, panel_width - width), 0);
  p.y = std::max(p.y, 0);
  return p;
}

// Silent rows count in the total but are not named once another row has reported. Three playing,
// one with packet loss and one halted read "3 of 5 streams playing, 1 with packet loss, 1 halted".
// Stopped rows are named without making the summary faulty.
t_status_summary Gui_StatusSummary(const t_status_counts& counts) {
  const int rows =
      counts.playing + counts.packet_loss + counts.halted + counts.silent + counts.stopped;
  t_status_summary summary;
  if (rows > 0 && counts.silent == rows) {
    summary.text = rows == 1 ? std::string("Starting 1 stream...")
                             : FormatCut(kShortTextChars, "Starting %d streams...", rows);
    return summary;
  }
  summary.text = FormatCut(kShortTextChars, "%d of %d streams playing", counts.playing, rows);
  if (counts.packet_loss > 0) {
    summary.text += FormatCut(kShortTextChars, ", %d with packet loss", counts.packet_loss);
  }
  if (counts.halted > 0) summary.text += FormatCut(kShortTextChars, ", %d halted", counts.halted);
  if (counts.stopped > 0) summary.text += FormatCut(kShortTextChars, ", %d stopped", counts.stopped);
  summary.faulty = counts.packet_loss > 0 || counts.halted > 0;
  return summary;
}

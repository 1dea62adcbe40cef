#include "app/live_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/text_limits.h"

namespace {

constexpr int kTooltipOffset = 10;

constexpr t_rgb kPlotColours[] = {
    {255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {0, 255, 255},   {255, 0, 255},
    {255, 255, 0}, {128, 0, 0},   {0, 0, 128},     {0, 128, 0},     {0, 128, 128},
    {128, 0, 128}, {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {255, 255, 0},
};
constexpr t_rgb kPlotWhite{255, 255, 255};

// Round figures for the output axis, with as many labels as divide them evenly.
struct t_round_figure {
  double mantissa;
  int ticks;
};
constexpr t_round_figure kRoundFigures[] = {{1, 5}, {1.5, 4}, {2, 5}, {3, 4}, {4, 5},
                                            {5, 6}, {6, 4},   {8, 5}, {10, 6}};

}  // namespace

t_grid_shape Gui_GridShape(int table_width, int stream_count, int block_width) {
  t_grid_shape shape;
  shape.blocks_per_line = std::max(table_width / std::max(block_width, 1), 1);
  const int b = shape.blocks_per_line;
  const int lines = (std::max(stream_count, 0) + b - 1) / b;
  shape.rows = 2 * lines;
  shape.columns = 4 * b - 1;
  return shape;
}

t_grid_place Gui_GridPlace(int index, int b) {
  return {(index % b) * 4 + 1, (index / b) * 2 + 1, index / b};
}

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
  return {largest, 5};
}

t_tooltip_place Gui_TooltipPlace(int x, int y, int width, int height, int panel_width,
                                 int panel_height) {
  t_tooltip_place p;
  p.x = x < panel_width / 2 ? x + kTooltipOffset : x - width - kTooltipOffset;
  p.y = y + kTooltipOffset;
  if (p.y + height > panel_height) p.y = y - kTooltipOffset - height;
  p.x = std::max(std::min(p.x, panel_width - width), 0);
  p.y = std::max(p.y, 0);
  return p;
}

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

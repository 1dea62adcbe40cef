#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

#include "app/gui.h"
#include "app/gui_layout.h"
#include "ui_Brannock.h"

namespace {

// How a control follows the client area: by the right edge, the bottom edge,
// or by stretching with them.
enum Anchor : unsigned {
  kFixed = 0,
  kMoveRight = 1,
  kStretchWidth = 2,
  kMoveDown = 4,
  kStretchHeight = 8,
};

struct t_design_control {
  std::string_view name;
  QRect rect;  ///< at 1000 x 700
  unsigned anchors;
};

// The design layout. The splitters are the anchors: what lies right of
// SPLITTER_H follows the right edge, what lies below SPLITTER_V the bottom.
constexpr t_design_control kDesign[] = {
    {"TEXTMSG_BACKGROUND", {0, 0, 1000, 700}, kStretchWidth | kStretchHeight},
    {"SPLITTER_H", {500, 58, 1, 417}, kMoveRight | kStretchHeight},
    {"SPLITTER_V", {10, 480, 980, 1}, kMoveDown | kStretchWidth},
    {"BUTTON_LOAD", {10, 10, 90, 38}, kFixed},
    {"BUTTON_SAVE", {108, 10, 90, 38}, kFixed},
    {"BUTTON_STREAM", {660, 8, 144, 42}, kMoveRight},
    {"TEXTMSG_SUMMARY", {206, 10, 446, 38}, kStretchWidth},
    {"TEXTMSG_OUTPUT", {206, 10, 446, 38}, kStretchWidth},
    {"COMBO_LABEL", {820, 6, 96, 16}, kMoveRight},
    {"BUTTON_OUTPUT", {922, 3, 68, 20}, kMoveRight},
    {"COMBO", {820, 24, 170, 26}, kMoveRight},
    {"TABLE_FILTER", {10, 58, 300, 24}, kFixed},
    {"TABLE_HEAD", {10, 86, 980, 30}, kStretchWidth},
    {"TABLE", {10, 116, 980, 359}, kStretchWidth | kStretchHeight},
    {"TABLE_STREAM", {10, 58, 980, 417}, kStretchWidth | kStretchHeight},
    {"BUTTON_IMPORT", {10, 490, 200, 46}, kMoveDown},
    {"BUTTON_ADD", {218, 490, 90, 46}, kMoveDown},
    {"BUTTON_DELETE", {316, 490, 110, 46}, kMoveDown},
    {"BUTTON_SELECT", {434, 490, 90, 46}, kMoveDown},
    {"BUTTON_DESELECT", {532, 490, 90, 46}, kMoveDown},
    {"TEXTMSG", {10, 546, 680, 144}, kMoveDown | kStretchWidth},
    {"NUMERICSLIDE_MEM_LABEL", {700, 546, 290, 18}, kMoveRight | kMoveDown},
    {"NUMERICSLIDE_MEM", {700, 566, 290, 26}, kMoveRight | kMoveDown},
};

// The graphs share the width in two halves, each label centred above its graph.
constexpr int kGraphTop = 504;
constexpr int kGraphHeight = 196;
constexpr int kGraphLabelTop = 484;
constexpr int kGraphLabelWidth = 100;
constexpr int kGraphLabelHeight = 18;

// Load and Save give up width to Stream and the destination, down to this.
constexpr int kNarrowButtonWidth = 64;
constexpr int kGap = 8;

QRect Follow(const t_design_control& c, int dw, int dh) {
  QRect r = c.rect;
  if (c.anchors & kMoveRight) r.translate(dw, 0);
  if (c.anchors & kMoveDown) r.translate(0, dh);
  if (c.anchors & kStretchWidth) r.setWidth(std::max(r.width() + dw, 0));
  if (c.anchors & kStretchHeight) r.setHeight(r.height() + dh);
  return r;
}

t_control_rect* Find(t_panel_layout& layout, std::string_view name) {
  for (t_control_rect& c : layout.controls) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The top bar below the design width: the summary keeps room for its counts
// or moves onto a line of its own above the grid, and Load and Save narrow so
// that Stop, which follows the right edge, never covers them.
void FitTopBar(t_panel_layout& layout) {
  QRect& load = Find(layout, "BUTTON_LOAD")->rect;
  QRect& save = Find(layout, "BUTTON_SAVE")->rect;
  QRect& summary = Find(layout, "TEXTMSG_SUMMARY")->rect;
  QRect& grid = Find(layout, "TABLE_STREAM")->rect;
  const int stream_left = Find(layout, "BUTTON_STREAM")->rect.left();
  if (summary.width() < kSummaryMinBarWidth) {
    layout.summary_in_bar = false;
    summary = QRect(grid.left(), grid.top(), grid.width(), kSummaryLineHeight);
    grid.setTop(grid.top() + kSummaryLineHeight + 2);
  }
  const int room = stream_left - kGap - load.left();  // for Load, a gap and Save
  if (save.right() + 1 + kGap <= stream_left) return;
  const int width = std::max(kNarrowButtonWidth, (room - kGap) / 2);
  load.setWidth(width);
  save.moveLeft(load.right() + 1 + kGap);
  save.setWidth(width);
}

}  // namespace

QRect t_panel_layout::Rect(std::string_view name) const {
  for (const t_control_rect& c : controls) {
    if (c.name == name) return c.rect;
  }
  return {};
}

t_panel_layout Gui_Layout(int width, int height, GuiState state) {
  const int dw = width - kDesignWidth;
  const int dh = height - kDesignHeight;
  t_panel_layout layout;
  layout.controls.reserve(std::size(kDesign) + 4);
  for (const t_design_control& c : kDesign) layout.controls.push_back({c.name, Follow(c, dw, dh)});

  // C++ division truncates towards zero, as the layout rules want.
  const int g = dw / 2 + kDesignWidth / 2;
  const int top = kGraphTop + dh;
  layout.controls.push_back({"GRAPH_THREADS", {0, top, g, kGraphHeight}});
  layout.controls.push_back({"GRAPH_OUTPUT", {g, top, g, kGraphHeight}});
  const int label_top = kGraphLabelTop + dh;
  layout.controls.push_back(
      {"GRAPH_THREADS_LABEL", {g / 2 - 50, label_top, kGraphLabelWidth, kGraphLabelHeight}});
  layout.controls.push_back(
      {"GRAPH_OUTPUT_LABEL", {g + g / 2 - 50, label_top, kGraphLabelWidth, kGraphLabelHeight}});

  FitTopBar(layout);
  if (state != GuiState::kStreaming) layout.file_column_width = dw + kColumnWidths[2];
  return layout;
}

void MainPanel::Gui_Rescale(int width, int height) {
  const t_panel_layout layout = Gui_Layout(width, height, m_state);
  for (const t_control_rect& c : layout.controls) {
    if (QWidget* w = findChild<QWidget*>(QString::fromLatin1(c.name.data(), c.name.size()))) {
      w->setGeometry(c.rect);
    }
  }
  m_widthDelta = width - kDesignWidth;
  if (layout.file_column_width > 0) ApplyColumnWidths();
  FitHeadingToTable();
  m_ui->TEXTMSG_SUMMARY->setAlignment((layout.summary_in_bar ? Qt::AlignRight : Qt::AlignLeft) |
                                      Qt::AlignVCenter);
  FitStatusSummary();
  ShowOutputSummary();
  PlaceLiveSplit();
  if (m_state == GuiState::kStreaming) Gui_BuildStreamGrid();
}

void MainPanel::FitHeadingToTable() {
  // Over the table's cells only: where the scroll bar begins, the heading ends.
  const QTableWidget* table = m_ui->TABLE;
  const QWidget* cells = table->viewport();
  QTableWidget* head = m_ui->TABLE_HEAD;
  head->setGeometry(table->x() + cells->x(), head->y(), cells->width(), head->height());
}

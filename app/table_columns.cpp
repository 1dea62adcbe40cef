/*
 * Turns column widths into settings text and back, into pixels for the current window, and follows
 * a drag of the heading's edges. Stored widths are those at the design window width, so
 * Gui_ColumnPixels adds the window's difference to the columns that follow it and
 * Gui_DraggedColumn takes it off again. HeadingResizer filters the heading viewport's mouse
 * events: a press on an edge records the start, moves report widths through the resize callback,
 * and the release ends the drag.
 */
#include "app/table_columns.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableWidget>

#include <algorithm>
#include <charconv>

#include "app/gui_layout.h"

namespace {

constexpr int kEdgeGrabPx = 4;  ///< either side of an edge
constexpr int kCellMarginsPx = 12;

}  // namespace

t_column_widths Gui_DefaultColumnWidths(int port_text_px) {
  t_column_widths widths;
  std::copy(std::begin(kColumnWidths), std::end(kColumnWidths), widths.begin());
  // The port column only grows from its design width. If it needs 20 pixels more, column 2 loses
  // 20 and the sum stays the same.
  const int port = std::max(kColumnWidths[3], port_text_px + kCellMarginsPx);
  widths[2] -= port - kColumnWidths[3];
  widths[3] = port;
  return widths;
}

t_column_widths Gui_StartColumnWidths(const std::string* kept) {
  if (kept) {
    // Text that does not parse is treated like no text: the defaults below apply.
    if (const std::optional<t_column_widths> widths = Gui_ParseColumnWidths(*kept)) return *widths;
  }
  // The table's cells are in Arial (see QtTableView::InsertRow).
  const QFontMetrics metrics{QFont(QStringLiteral("Arial"))};
  return Gui_DefaultColumnWidths(metrics.horizontalAdvance(
      QLatin1String(kWidestPortText.data(), static_cast<qsizetype>(kWidestPortText.size()))));
}

std::optional<t_column_widths> Gui_ParseColumnWidths(std::string_view text) {
  t_column_widths widths{};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) {
      // The end is tested first, so a text with too few numbers is refused without reading past
      // the view.
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
    // from_chars skips no spaces and reports a number too large for int as an error, so both are
    // refused.
    const auto [next, error] = std::from_chars(at, end, widths[i]);
    if (error != std::errc() || next == at) return std::nullopt;
    if (widths[i] < kMinColumnWidth || widths[i] > kMaxColumnWidth) return std::nullopt;
    at = next;
  }
  // Refuses trailing text, such as a sixth number or a comma after the fifth.
  if (at != end) return std::nullopt;
  return widths;
}

std::string Gui_ColumnWidthsText(const t_column_widths& widths) {
  std::string text;
  for (const int w : widths) {
    if (!text.empty()) text += ',';
    text += std::to_string(w);
  }
  return text;
}

t_column_widths Gui_ColumnPixels(const t_column_widths& widths, int width_delta) {
  t_column_widths pixels = widths;
  // In a narrow window the sum can fall below the limit: 500 with a difference of -490 gives 20,
  // not 10.
  pixels[2] = std::max(kMinColumnWidth, widths[2] + width_delta);
  pixels[4] = std::max(kMinColumnWidth, widths[4] + width_delta);
  return pixels;
}

t_column_widths Gui_DraggedColumn(t_column_widths widths, int column, int pixels, int width_delta) {
  if (column < 0 || column >= static_cast<int>(widths.size())) return widths;
  pixels = std::clamp(pixels, kMinColumnWidth, kMaxColumnWidth);
  // The two columns that follow the window are kept as at the design width.
  const bool follows = column == 2 || column == 4;
  // Undoes the shift of Gui_ColumnPixels: 600 pixels at a difference of 100 are kept as 500. The
  // second clamp is needed because the subtraction can leave the limits, as 50 - 100 does.
  widths[static_cast<std::size_t>(column)] =
      std::clamp(follows ? pixels - width_delta : pixels, kMinColumnWidth, kMaxColumnWidth);
  return widths;
}

HeadingResizer::HeadingResizer(QTableWidget& heading, std::function<void(int, int)> resize,
                               std::function<void()> done)
    : QObject(&heading),
      m_heading(heading),
      m_viewport(heading.viewport()),
      m_resize(std::move(resize)),
      m_done(std::move(done)) {
  // Without tracking, moves arrive only while a button is held, and the cursor could not change
  // over an edge.
  m_viewport->setMouseTracking(true);
  m_viewport->installEventFilter(this);
}

int HeadingResizer::EdgeAt(int x) const {
  const QHeaderView& header = *m_heading.horizontalHeader();
  for (int c = 0; c + 1 < m_heading.columnCount(); ++c) {
    // A column starting at 25 and 80 wide has its edge at 105 and is grabbed from 101 to 109.
    // Where two edges are in reach, the left one wins.
    const int edge = header.sectionViewportPosition(c) + header.sectionSize(c);
    if (std::abs(x - edge) <= kEdgeGrabPx) return c;
  }
  return -1;
}

bool HeadingResizer::eventFilter(QObject* watched, QEvent* event) {
  QWidget* viewport = m_viewport;
  if (watched != viewport) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const int x = mouse->position().toPoint().x();
      if (mouse->button() != Qt::LeftButton || EdgeAt(x) < 0) return false;
      m_column = EdgeAt(x);
      m_startX = x;
      m_startWidth = m_heading.columnWidth(m_column);
      // The Status column, last, gives the room and keeps a little.
      const int last = m_heading.columnCount() - 1;
      // A Status column 288 wide gives 228; at 60 or less it gives nothing, and the drag can only
      // narrow.
      m_room = std::max(0, m_heading.columnWidth(last) - kMinStatusWidth);
      return true;
    }
    case QEvent::MouseMove: {
      const int x = static_cast<QMouseEvent*>(event)->position().toPoint().x();
      if (m_column < 0) {
        if (EdgeAt(x) >= 0) {
          viewport->setCursor(Qt::SplitHCursor);
        } else {
          viewport->unsetCursor();
        }
        return false;
      }
      // Measured from the press, not from the last move, so clamped moves leave no error behind. A
      // column 80 wide pressed at 105 becomes 100 at 125.
      const int width =
          std::clamp(m_startWidth + x - m_startX, kMinColumnWidth, m_startWidth + m_room);
      m_resize(m_column, width);
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (m_column < 0) return false;
      // Cleared before the callback, so events handled during it find no drag under way.
      m_column = -1;
      m_done();
      return true;
    case QEvent::Leave:
      // During a drag the split cursor stays, even outside the heading.
      if (m_column < 0) viewport->unsetCursor();
      return false;
    default:
      return false;
  }
}

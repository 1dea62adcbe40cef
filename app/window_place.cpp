/*
 * Converts the window's client rectangle to and from settings text and picks the rectangle to open
 * with. Gui_WindowPlace takes the stored rectangle if it is still usable, else sizes and centres a
 * new one on the first screen, and reports which it was.
 */
#include "app/window_place.h"

#include <algorithm>
#include <charconv>

std::string Gui_GeometryText(const QRect& rect) {
  return std::to_string(rect.x()) + ',' + std::to_string(rect.y()) + ',' +
         std::to_string(rect.width()) + ',' + std::to_string(rect.height());
}

std::optional<QRect> Gui_ParseGeometry(std::string_view text) {
  int values[4] = {};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != ',') return std::nullopt;
      ++p;
    }
    const auto [next, error] = std::from_chars(p, end, values[i]);
    if (error != std::errc() || next == p) return std::nullopt;
    p = next;
  }
  // Only the size must be positive: x and y may be negative, as on a screen left of the primary
  // one.
  if (p != end || values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return QRect(values[0], values[1], values[2], values[3]);
}

t_window_place Gui_WindowPlace(const std::optional<QRect>& stored, const QList<QRect>& screens,
                               QSize design, QSize minimum) {
  // One screen must hold the whole rectangle, so a window left across two screens is placed anew.
  if (stored && stored->width() >= minimum.width() && stored->height() >= minimum.height() &&
      std::any_of(screens.begin(), screens.end(),
                  [&](const QRect& screen) { return screen.contains(*stored); })) {
    return {*stored, true};
  }
  if (screens.isEmpty()) return {QRect(QPoint(0, 0), design), false};
  const QRect screen = screens.front();
  // On a screen 1000 wide at most 984 remain beside the frame. The outer max comes last, so the
  // minimum wins even where it exceeds the screen.
  const int width =
      std::max(minimum.width(), std::min(design.width(), screen.width() - 2 * kFrameSide));
  const int height = std::max(minimum.height(),
                              std::min(design.height(), screen.height() - kFrameTop - kFrameSide));
  // The frame centred, but never above or left of the screen's area.
  const int frame_x = screen.x() + std::max(0, (screen.width() - width - 2 * kFrameSide) / 2);
  const int frame_y =
      screen.y() + std::max(0, (screen.height() - height - kFrameTop - kFrameSide) / 2);
  // Moves from the frame's corner to the client's: at 800 high on a 1080 screen from y = 0, the
  // frame starts at 116 and the client at 156.
  return {QRect(frame_x + kFrameSide, frame_y + kFrameTop, width, height), false};
}

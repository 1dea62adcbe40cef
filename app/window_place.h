#pragma once
// Where the window opens: where the user left it while that still fits a
// screen, else at its design size cut to the screen it opens on. Plain
// rectangles, so the rule is checked without a window.

#include <QList>
#include <QRect>

#include <optional>
#include <string>
#include <string_view>

/// Keys of the window's place in the settings extras.
inline constexpr std::string_view kWindowGeometryKey = "window_geometry";
inline constexpr std::string_view kWindowMaximizedKey = "window_maximized";

/// Room a window manager's frame takes around the client area (sides and
/// bottom, and the title bar above), allowed for before the frame is known.
inline constexpr int kFrameSide = 8;
inline constexpr int kFrameTop = 40;

/// "x,y,width,height" of a client rectangle, as the settings keep it.
std::string Gui_GeometryText(const QRect& rect);
/// The rectangle such a text names; nullopt for any other text or an empty size.
std::optional<QRect> Gui_ParseGeometry(std::string_view text);

struct t_window_place {
  QRect client;           ///< the client area's rectangle, in screen coordinates
  bool restored = false;  ///< the stored rectangle, which still fits
};

/// `stored` (a client rectangle) when one of the `screens` (their available
/// areas, the primary first) holds it whole and it is not below `minimum`;
/// else `design` cut to the primary screen's area less the frame, never below
/// `minimum`, with the frame centred on that screen.
t_window_place Gui_WindowPlace(const std::optional<QRect>& stored, const QList<QRect>& screens,
                               QSize design, QSize minimum);

#pragma once
// Whether the window can be shown at all, asked before Qt starts: Qt ends the
// process with an abort when its platform cannot open the display.

#include <optional>
#include <string>

/// Why no window can be opened, as one line, or nullopt when the platform may
/// try. Only the desktop platforms (X11, Wayland) are looked at: another one
/// named in QT_QPA_PLATFORM or by "-platform" (offscreen, vnc, ...) is the
/// user's choice and needs no display.
std::optional<std::string> App_DisplayProblem(int argc, char** argv);

#pragma once
// Tells systemd how the service is (READY=1, STATUS=..., STOPPING=1) over
// the datagram socket it names in $NOTIFY_SOCKET; nothing without it.

#include <string>

/// Sends `state` (lines "KEY=VALUE"); false when no socket is named or the
/// sending failed.
bool Systemd_Notify(const std::string& state);

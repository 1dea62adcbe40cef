#include "engine/status_text.h"

#include "platform/text_limits.h"

t_status_look Stream_StatusLook(const t_stream_status& status, int shade) {
  const auto s = static_cast<std::uint8_t>(shade);
  if (status.error != 0)
    return {FormatCut(kShortTextChars, "Overload => Halted (%d).", status.error), {s, 0, 0}};
  if (status.packet_loss == kStatusConnecting) return {"Connecting\u2026", {s, s, 0}};
  if (status.packet_loss != 0) return {"Packet loss", {s, 0, 0}};
  return {FormatCut(kShortTextChars, "Pos %.1lf%% at %.2lf MBit/s", status.position_percent,
                    status.rate_mbps),
          {0, s, 0}};
}

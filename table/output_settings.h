#pragma once
// How this host sends its streams, whatever their rows say: multicast TTL,
// interface and loop-back, the DSCP class of every datagram, and whether rows
// with a bare port send RTP. Kept in the settings file as key=value extras,
// which older readers never get to.

#include <cstdint>
#include <string>

#include "table/extras.h"
#include "table/srt_cell.h"

inline constexpr std::int32_t kTtlMin = 1;
inline constexpr std::int32_t kTtlMax = 255;
inline constexpr std::int32_t kDscpMin = 0;
inline constexpr std::int32_t kDscpMax = 63;

struct t_output_settings {
  std::int32_t ttl = 1;  ///< multicast TTL, 1-255 (1, the system's default, stays on the link)
  /// The interface multicast leaves by, its name or IPv4 address; empty: the system's choice.
  std::string multicast_interface;
  std::int32_t dscp = 0;  ///< DSCP class of every datagram, 0-63 (0: the system's default)
  bool loop = true;       ///< multicast is looped back to receivers on this host
  bool rtp = false;       ///< rows with a bare port send RTP
  /// Passphrase files are read as a player that others reach reads them
  /// (`serve`); not stored.
  PassphraseFileCheck passphrase_files = PassphraseFileCheck::kDetailed;

  friend bool operator==(const t_output_settings&, const t_output_settings&) = default;
};

/// The settings stored in `extras`; a value that is missing, out of range or
/// unreadable keeps its default.
t_output_settings OutputSettings_FromExtras(const t_extras& extras);

/// Stores `settings` in `extras`; defaults are left out, so a file that never
/// had them stays as it was. Values out of range are not stored.
void OutputSettings_ToExtras(const t_output_settings& settings, t_extras& extras);

/// One line naming what differs from the defaults, as "TTL 8 · DSCP 34 ·
/// via eth1 · RTP"; empty when nothing does.
std::string OutputSettings_Summary(const t_output_settings& settings);

/// What is out of range ("The multicast TTL must be 1 to 255."), or empty.
std::string OutputSettings_Check(const t_output_settings& settings);

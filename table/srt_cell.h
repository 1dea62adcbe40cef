#pragma once
// The SRT form of a port cell: srt://HOST:PORT?OPTIONS, with the option names
// of the usual SRT tools' URIs (mode, latency, passphrase, pbkeylen,
// streamid, maxbw, oheadbw) and our own maxconn and passphrase_file. The cell
// stays as typed; this reads it, and gives the form it is shown in.

#include <cstdint>
#include <string>
#include <string_view>

enum class SrtMode { kCaller, kListener, kRendezvous };

inline constexpr std::int32_t kSrtDefaultLatencyMs = 120;
inline constexpr std::int32_t kSrtDefaultOverheadPercent = 25;
inline constexpr std::int32_t kSrtDefaultMaxConnections = 16;
inline constexpr std::size_t kSrtPassphraseMinChars = 10;
inline constexpr std::size_t kSrtPassphraseMaxChars = 79;

struct t_srt_cell {
  SrtMode mode = SrtMode::kCaller;
  std::string host;  ///< an IPv4 address or a host name; empty: every local address
  std::int32_t port = 0;
  std::int32_t latency_ms = kSrtDefaultLatencyMs;
  std::string passphrase;       ///< empty: no encryption
  std::string passphrase_file;  ///< read at the start, when given
  std::int32_t pbkeylen = 0;    ///< 0: the library's choice
  std::string streamid;
  std::int64_t maxbw = 0;  ///< bytes per second; 0: the stream's rate plus the overhead
  std::int32_t oheadbw = kSrtDefaultOverheadPercent;
  std::int32_t maxconn = kSrtDefaultMaxConnections;  ///< callers a listener serves at once
};

/// Reads what follows "srt://". Returns an empty text when the cell is good,
/// else why it is not ("the option 'foo' is unknown").
std::string SrtCell_Parse(std::string_view rest, t_srt_cell& cell);

enum class PassphraseFileCheck {
  kDetailed,   ///< the user's own player: a refusal says why
  kOwnerOnly,  ///< a player others reach: the file must be its user's, a refusal says no more
};

/// Reads a passphrase_file: refused when others may read it, it cannot be
/// read, or its first line is not a passphrase of 10-79 characters; with
/// kOwnerOnly also when it belongs to another user than the player's, and
/// then whatever the reason as "'PATH' cannot be used as a passphrase file".
std::string SrtCell_ReadPassphraseFile(const std::string& path, std::string& passphrase,
                                       PassphraseFileCheck check);

/// The cell as it is shown outside its editing: the value of every
/// "passphrase=" in it, up to the next '&', written "***", whether the cell
/// is well formed or not. The set file keeps the cell as typed.
std::string PortCell_DisplayForm(std::string_view text);

/// "caller", "listener", "rendezvous".
const char* SrtCell_ModeName(SrtMode mode);

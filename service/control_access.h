#pragma once
// Who may talk to the control API: where it listens, the bearer token that
// any address but loopback needs, and the checks of each request.

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kDefaultControlAddress = "127.0.0.1:9786";
/// Shorter tokens are guessed too easily to guard a player on a network.
inline constexpr std::size_t kMinTokenChars = 16;

struct t_control_address {
  std::string address;  ///< dotted IPv4
  int port = 0;         ///< 0: any free port
};

/// "ADDRESS:PORT": a dotted IPv4 address and a port 0-65535 (0 lets the
/// system choose). Nullopt with the reason otherwise.
std::optional<t_control_address> Control_ParseAddress(std::string_view text, std::string& error);

/// 127.0.0.0/8.
bool Control_IsLoopback(const std::string& address);

/// The token of a token file: its content without the white space around it.
/// Nullopt with the reason when the file is no regular file, others than its
/// owner and group may read or write it, or the token is shorter than
/// kMinTokenChars or holds a character that a header cannot carry.
std::optional<std::string> Control_ReadToken(const std::string& path, std::string& error);

/// The request's Authorization header names `token` as its bearer token.
/// Compared in a time that does not tell how much of it matched.
bool Control_TokenMatches(std::string_view authorization, std::string_view token);

/// A Host header that names this machine by an address or as localhost: a
/// name that resolved to loopback only by a trick of its DNS (a web page
/// rebinding its own name) does not reach an API without a token.
bool Control_IsLocalHost(std::string_view host);

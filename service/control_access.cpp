/*
 * Parses the control API's listening address, loads its bearer token from a file and checks the
 * Authorization and Host headers of requests. The parsing and loading functions return nullopt and
 * put the reason in `error`; the header checks give a plain yes or no. A token passes the file's
 * checks (type, size, permissions) before its own (length, characters), so the first failed check
 * is the one reported.
 */
#include "service/control_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "table/port_cell.h"

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A FIFO or a device named as the token file is refused without waiting on
// it, and a file larger than any token is not read.
std::optional<std::string> ReadSmallFile(const std::string& path, mode_t& mode,
                                         std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  std::string text;
  // Asked of the open descriptor, so type, size and mode belong to the very file that is read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
  } else if (st.st_size > 4096) {
    error = path + ": larger than a token file";
  } else {
    text.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t n = ::read(fd, text.data(), text.size());
    if (n < 0) error = path + ": " + std::strerror(errno);
    text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  }
  mode = st.st_mode;
  ::close(fd);
  // Success is told by `error` alone, so it must be empty on entry: text left from an earlier call
  // would turn a good read into a failure.
  if (!error.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<t_control_address> Control_ParseAddress(std::string_view text, std::string& error) {
  const std::size_t colon = text.rfind(':');
  t_control_address parsed;
  if (colon == std::string_view::npos ||
      !PortCell_ReadAddress(text.substr(0, colon), parsed.address)) {
    error = "the control address must be ADDRESS:PORT with a dotted IPv4 address";
    return std::nullopt;
  }
  const std::string_view port = text.substr(colon + 1);
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), parsed.port);
  // from_chars stops at the first character it cannot use, so "80x" is caught by `end`, a number
  // too large for int by `ec`, and "-1", which it does parse, by the range.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || parsed.port < 0 ||
      parsed.port > 65535) {
    error = "the control port must be 0-65535, not '" + std::string(port) + "'";
    return std::nullopt;
  }
  return parsed;
}

bool Control_IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0;
}

std::optional<std::string> Control_ReadToken(const std::string& path, std::string& error) {
  mode_t mode = 0;
  const std::optional<std::string> text = ReadSmallFile(path, mode, error);
  if (!text) return std::nullopt;
  // Only the bits for others count; a file its group can read passes.
  if (mode & (S_IROTH | S_IWOTH)) {
    error = path + ": other users may read or write it (chmod o-rw)";
    return std::nullopt;
  }
  const std::string_view token = Trimmed(*text);
  if (token.size() < kMinTokenChars) {
    error =
        path + ": the token must have at least " + std::to_string(kMinTokenChars) + " characters";
    return std::nullopt;
  }
  // Also refuses white space inside the token. Bytes from 0x80 up fail whether char is signed or
  // not: they are negative or above 0x7F.
  if (!std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
    error = path + ": the token must be one word of printable ASCII";
    return std::nullopt;
  }
  return std::string(token);
}

bool Control_TokenMatches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "bearer ";
  // An empty token matches nothing, and the modulo below needs a length above zero.
  if (authorization.size() < kScheme.size() || token.empty()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return false;
  }
  const std::string_view presented = Trimmed(authorization.substr(kScheme.size()));
  // Every byte presented is looked at, whatever matched before it; the time
  // depends on the length presented, which the caller knows anyway.
  unsigned difference = presented.size() == token.size() ? 0 : 1;
  // The index wraps to stay inside the token: with 20 bytes presented against 16, byte 16 meets
  // token[0], but the length has already set `difference`.
  for (std::size_t i = 0; i < presented.size(); ++i)
    difference |= static_cast<unsigned char>(presented[i]) ^
                  static_cast<unsigned char>(token[i % token.size()]);
  return difference == 0;
}

bool Control_IsLocalHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {  // an IPv6 address
    const std::size_t end = host.find(']');
    return end != std::string_view::npos &&
           std::all_of(
               host.begin() + 1, host.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
                 return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
               });
  }
  // Without a colon rfind gives npos and the whole text is the name; "localhost:9786" is cut to
  // "localhost".
  const std::string_view name = host.substr(0, host.rfind(':'));
  std::string plain;
  return name == "localhost" || PortCell_ReadAddress(name, plain);
}

#include "table/srt_cell.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <charconv>
#include <set>

#include "table/port_cell.h"

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // Changes A-Z alone, whatever the locale, so UTF-8 bytes pass through as they are.
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes, as URLs write characters such as '&' in a passphrase.
bool Decode(std::string_view text, std::string& plain) {
  plain.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      plain += text[i];
      continue;
    }
    // Both digits must be there: in "a%2" the '%' is at 1, and 1 + 2 reaches the size of 3.
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // "%26" gives 2 * 16 + 6 = 38, which is '&'.
    plain += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

bool Number(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  // The whole text must be the number: from_chars skips no blanks and takes no '+', the end check
  // refuses "120ms", and a number too large for 64 bits comes back as an error. `value` may be
  // changed even when the result is false.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= low &&
         value <= high;
}

std::string Range(std::string_view key, std::int64_t low, std::int64_t high) {
  return "the option '" + std::string(key) + "' must be " + std::to_string(low) + " to " +
         std::to_string(high);
}

std::string PassphraseLength(std::size_t chars) {
  // Counts bytes, so a character outside ASCII counts as more than one in UTF-8.
  if (chars >= kSrtPassphraseMinChars && chars <= kSrtPassphraseMaxChars) return {};
  return "the passphrase must have 10 to 79 characters";
}

bool IsMulticastHost(const std::string& host) {
  std::string plain;
  if (!PortCell_ReadAddress(host, plain)) return false;
  // The address reader has already limited the number to 0-255, so stoi cannot throw. First
  // numbers 224 to 239 are the IPv4 multicast range; a host name is not looked up and counts as no
  // multicast.
  const int first = std::stoi(plain.substr(0, plain.find('.')));
  return first >= 224 && first <= 239;
}

// A host name as DNS writes it: letters, digits, '-' and '.'.
bool IsHostName(std::string_view host) {
  // DNS names have at most 253 characters in written form.
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string ReadHostAndPort(std::string_view where, t_srt_cell& cell) {
  // The last colon splits, so extra ones stay in the host, where neither check takes them:
  // "::1:9000" gives the host "::1" and is refused.
  const std::size_t colon = where.rfind(':');
  if (colon == std::string_view::npos) return "SRT needs HOST:PORT or :PORT";
  std::int64_t port = 0;
  if (!Number(where.substr(colon + 1), 1, 65535, port)) return "the port must be 1 to 65535";
  cell.port = static_cast<std::int32_t>(port);
  const std::string_view host = where.substr(0, colon);
  std::string plain;
  if (PortCell_ReadAddress(host, plain)) {
    cell.host = plain;
  } else if (host.empty() || IsHostName(host)) {
    cell.host = std::string(host);
  } else {
    std::string why = "'";
    // Quoted in display form, since a mistyped cell may have its passphrase in front of the last
    // colon.
    return why.append(PortCell_DisplayForm(host)).append("' is no IPv4 address or host name");
  }
  if (IsMulticastHost(cell.host)) return "SRT cannot send to a multicast address";
  return {};
}

std::string ReadOption(std::string_view key, std::string_view raw, t_srt_cell& cell, bool& mode_given) {
  std::string value;
  // Decoded after the query was split, so an escaped '&' stays part of the value. `key` comes in
  // lower case and is not decoded.
  if (!Decode(raw, value)) return "the value of '" + std::string(key) + "' has a broken %-escape";
  std::int64_t n = 0;
  if (key == "mode") {
    const std::string mode = Lower(value);
    // The mode has a default, so the cell alone cannot tell whether the user chose one;
    // SrtCell_Parse needs to know.
    mode_given = true;
    if (mode == "caller") cell.mode = SrtMode::kCaller;
    else if (mode == "listener") cell.mode = SrtMode::kListener;
    else if (mode == "rendezvous") cell.mode = SrtMode::kRendezvous;
    else return "the mode must be caller, listener or rendezvous";
  } else if (key == "latency") {
    if (!Number(value, 0, 60'000, n)) return Range(key, 0, 60'000);
    cell.latency_ms = static_cast<std::int32_t>(n);
  } else if (key == "passphrase") {
    // Refuses an empty value as well, so a non-empty cell.passphrase later means that the option
    // was given.
    if (auto why = PassphraseLength(value.size()); !why.empty()) return why;
    cell.passphrase = value;
  } else if (key == "passphrase_file") {
    if (value.empty()) return "the option 'passphrase_file' names no file";
    cell.passphrase_file = value;
  } else if (key == "pbkeylen") {
    // Compared as text, so "016" is refused and stoi below cannot fail.
    if (value != "16" && value != "24" && value != "32") return "the option 'pbkeylen' must be 16, 24 or 32";
    cell.pbkeylen = std::stoi(value);
  } else if (key == "streamid") {
    if (value.size() > 512) return "the option 'streamid' has more than 512 characters";
    cell.streamid = value;
  } else if (key == "maxbw") {
    if (!Number(value, 1, 1'000'000'000'000, n)) return Range(key, 1, 1'000'000'000'000);
    cell.maxbw = n;
  } else if (key == "oheadbw") {
    if (!Number(value, 5, 100, n)) return Range(key, 5, 100);
    cell.oheadbw = static_cast<std::int32_t>(n);
  } else if (key == "maxconn") {
    if (!Number(value, 1, 1000, n)) return Range(key, 1, 1000);
    cell.maxconn = static_cast<std::int32_t>(n);
  } else {
    return "the option '" + std::string(key) + "' is unknown";
  }
  return {};
}

}  // namespace

std::string SrtCell_Parse(std::string_view rest, t_srt_cell& cell) {
  // Nothing from an earlier parse stays behind. After a refusal the cell holds what was read up to
  // then.
  cell = {};
  const std::size_t question = rest.find('?');
  if (auto why = ReadHostAndPort(rest.substr(0, question), cell); !why.empty()) return why;
  bool mode_given = false;
  std::set<std::string> seen;
  std::string_view query = question == std::string_view::npos ? "" : rest.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    // Doubled or trailing '&' do no harm.
    if (pair.empty()) continue;
    // The first '=' splits, so a value may hold more of them: "streamid=a=b" gives "a=b".
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return "the option '" + std::string(pair) + "' has no value";
    const std::string key = Lower(pair.substr(0, eq));
    // Compared in lower case: "Latency=100&latency=200" is a repeat.
    if (!seen.insert(key).second) return "the option '" + key + "' is given twice";
    if (auto why = ReadOption(key, pair.substr(eq + 1), cell, mode_given); !why.empty()) return why;
  }
  // Without a mode, ":9000" listens and "host:9000" calls.
  if (!mode_given) cell.mode = cell.host.empty() ? SrtMode::kListener : SrtMode::kCaller;
  if (cell.mode != SrtMode::kListener && cell.host.empty())
    return std::string("a ") + SrtCell_ModeName(cell.mode) + " needs the host it connects to";
  if (!cell.passphrase.empty() && !cell.passphrase_file.empty())
    return "give either 'passphrase' or 'passphrase_file', not both";
  if (cell.pbkeylen != 0 && cell.passphrase.empty() && cell.passphrase_file.empty())
    return "the option 'pbkeylen' needs a passphrase";
  return {};
}

#ifndef _WIN32
namespace {

// Why the file cannot be used, in detail, or empty with `passphrase` set.
std::string ReadPassphraseFile(const std::string& path, bool owner_only, std::string& passphrase) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the check for a regular
  // file then refuses the pipe. `passphrase` is set on success alone.
  const std::string file = "the passphrase file '" + path + "'";
  // Not opened at all unless it looks like one of ours: opening some devices
  // does something.
  struct stat info {};
  if (owner_only && (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
                     info.st_uid != geteuid()))
    return file + " belongs to another user";
  // The mode is read from the opened file, so a file swapped in after the
  // check cannot be the one read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return file + (errno == ENOENT ? " does not exist" : " cannot be read");
  std::string why;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = file + " is no file";
  } else if (owner_only && info.st_uid != geteuid()) {
    why = file + " belongs to another user";
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    why = file + " may be read by others: allow only its owner (chmod 600)";
  }
  std::string text;
  char chunk[256];
  // Goes on up to 81 bytes, the longest passphrase plus CR and LF. With more in hand and no line
  // end among them, the line is too long whatever follows, so a huge file is not read whole.
  while (why.empty() && text.size() <= kSrtPassphraseMaxChars + 2) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) why = file + " cannot be read";
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  // Each return after a successful open lies below this line, so the descriptor does not leak.
  close(fd);
  if (!why.empty()) return why;
  // A last line without a line end counts too, as substr then takes the rest.
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (auto length = PassphraseLength(line.size()); !length.empty()) return file + ": " + length;
  passphrase = line;
  return {};
}

}  // namespace
#endif

std::string SrtCell_ReadPassphraseFile(const std::string& path, std::string& passphrase,
                                       PassphraseFileCheck check) {
#ifdef _WIN32
  (void)passphrase;
  (void)check;
  // The checks rest on POSIX owners and mode bits, so here the file is refused unread.
  return "the passphrase file '" + path + "' cannot be checked on this system";
#else
  const bool owner_only = check == PassphraseFileCheck::kOwnerOnly;
  std::string why = ReadPassphraseFile(path, owner_only, passphrase);
  // Whoever names the path may not own the files: no reason may tell them
  // whether a file is there, whose it is or how long its first line is.
  if (why.empty() || !owner_only) return why;
  return "'" + path + "' cannot be used as a passphrase file";
#endif
}

std::string PortCell_DisplayForm(std::string_view text) {
  // Wherever "passphrase=" stands, in a cell well formed or not: a mistyped
  // cell is quoted back to whoever typed it, and to logs others read.
  constexpr std::string_view kKey = "passphrase";
  std::string shown;
  std::size_t at = 0;
  while (at < text.size()) {
    // Blanks between the word and its '=' are allowed for. "passphrase_file=" stays readable,
    // because '_' stands where the '=' would have to be.
    std::size_t eq = at + kKey.size();
    const bool key = text.size() >= eq && Lower(text.substr(at, kKey.size())) == kKey;
    while (key && eq < text.size() && (text[eq] == ' ' || text[eq] == '\t')) ++eq;
    if (!key || eq >= text.size() || text[eq] != '=') {
      // Moves on by one character, so the word is also found in the middle of other text.
      shown += text[at++];
      continue;
    }
    shown.append(text.substr(at, eq + 1 - at)).append("***");
    // Goes on at the '&', which is copied like other text: "passphrase=abc&mode=caller" becomes
    // "passphrase=***&mode=caller". Without an '&' the rest of the text is masked.
    at = std::min(text.find('&', eq), text.size());
  }
  return shown;
}

const char* SrtCell_ModeName(SrtMode mode) {
  switch (mode) {
    case SrtMode::kCaller:
      return "caller";
    case SrtMode::kListener:
      return "listener";
    case SrtMode::kRendezvous:
      // Leaves the switch for the final return, so a value outside the enum gets a name too, not a
      // null pointer.
      break;
  }
  return "rendezvous";
}

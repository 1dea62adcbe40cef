/*
 * Reads a port cell in one of three forms: a URL with a scheme, address:port, or a bare port.
 * PortCell_Parse picks the form and reports failure in the cell's `error`; fields filled in before
 * the failure stay set, so callers must look at `error` first. Bare ports are read leniently,
 * while address and port in the other forms must be digits throughout.
 */
#include "table/port_cell.h"

#include "platform/text_limits.h"
#include "table/number_text.h"

namespace {

constexpr std::string_view kUrlMark = "://";

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsCSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsCSpace(text.back())) text.remove_suffix(1);
  return text;
}

// `lower` must already be lower case; only ASCII letters of `a` are folded, so "RTP" matches "rtp"
// in any locale.
bool SameLetters(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// 1 to `most` decimal digits and nothing else; the value in `value`.
bool Digits(std::string_view text, std::size_t most, std::int32_t& value) {
  // The length limit also keeps the sum within 32 bits; callers pass 3 or 5.
  if (text.empty() || text.size() > most) return false;
  value = 0;
  for (char c : text) {
    if (!IsDecimalDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

bool PortCell_ReadAddress(std::string_view text, std::string& plain) {
  plain.clear();
  for (int k = 0; k < 4; ++k) {
    // The fourth part takes all that is left, so a fifth part or trailing text fails the digit
    // test.
    const std::size_t dot = k < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    std::int32_t part = 0;
    if (!Digits(text.substr(0, dot), 3, part) || part > 255) return false;
    if (k > 0) plain += '.';
    plain += std::to_string(part);
    text.remove_prefix(k < 3 ? dot + 1 : dot);
  }
  return true;
}

namespace {

void AddressAndPort(std::string_view text, t_port_cell& cell) {
  cell.has_address = true;
  const std::size_t colon = text.rfind(':');
  if (!PortCell_ReadAddress(text.substr(0, colon), cell.address)) {
    cell.error = PortCellError::kAddress;
    return;
  }
  std::int32_t port = 0;
  if (!Digits(text.substr(colon + 1), 5, port) || port < 1 || port > 65535) {
    cell.error = PortCellError::kPort;
    return;
  }
  cell.port = port;
}

}  // namespace

// Reads as atoi does, so "5004 x" gives 5004. `*port` is written only on success.
bool PortCell_ReadPort(std::string_view text, std::int32_t* port) {
  std::size_t p = 0;
  while (p < text.size() && IsCSpace(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  long long value = 0;
  for (; p < text.size() && IsDecimalDigit(text[p]); ++p) {
    value = value * 10 + (text[p] - '0');
    // Leaving at once keeps a long run of digits from overflowing.
    if (value > 65535) return false;
  }
  if (negative) value = -value;
  // Nothing can be sent to port 0: the system refuses it at the first datagram.
  if (value < 1 || value > 65535) return false;
  *port = static_cast<std::int32_t>(value);
  return true;
}

t_port_cell PortCell_Parse(std::string_view text) {
  t_port_cell cell;
  const std::string_view trimmed = Trim(text);
  // Looked for before the plain ':' test, since a URL contains a colon as well.
  if (const std::size_t mark = trimmed.find(kUrlMark); mark != std::string_view::npos) {
    const std::string_view scheme = trimmed.substr(0, mark);
    std::string_view rest = trimmed.substr(mark + kUrlMark.size());
    cell.rtp = SameLetters(scheme, "rtp");
    if (SameLetters(scheme, "srt")) {
      cell.has_address = true;
      cell.srt = true;
      cell.why = trimmed.size() > kTextMaxChars ? "the cell has more than 499 characters"
                                                : SrtCell_Parse(rest, cell.srt_cell);
      if (!cell.why.empty()) {
        cell.error = PortCellError::kSrt;
        return cell;
      }
      // Host and port are copied up, so an SRT cell can be read through the same fields as the
      // other forms.
      cell.address = cell.srt_cell.host;
      cell.port = cell.srt_cell.port;
      return cell;
    }
    if (!cell.rtp && !SameLetters(scheme, "udp")) {
      cell.has_address = true;
      cell.error = PortCellError::kForm;
      return cell;
    }
    if (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);  // as some players write it
    AddressAndPort(rest, cell);
  } else if (trimmed.find(':') != std::string_view::npos) {
    AddressAndPort(trimmed, cell);
  } else if (!PortCell_ReadPort(text, &cell.port)) {
    cell.error = PortCellError::kPort;
  }
  return cell;
}

std::string PortCell_FileForm(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  if (trimmed.find(kUrlMark) == std::string_view::npos &&
      trimmed.find(':') != std::string_view::npos) {
    return CutText(std::string("udp://").append(trimmed), kTextMaxChars);
  }
  return std::string(text);
}

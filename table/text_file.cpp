#include "table/text_file.h"

namespace {

constexpr std::size_t kReadBlockBytes = 64 * 1024;
constexpr std::size_t kUtf8MaxTrailBytes = 3;

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view text) {
  // Where paths are wide (Windows) a name that is no UTF-8, written by another
  // program in the system's code page, would throw; it is taken byte for byte.
  try {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
  } catch (const std::exception&) {
  }
  try {
    return std::filesystem::path(std::string(text));
  } catch (const std::exception&) {
    return {};
  }
}

LineReader::LineReader(std::string_view text, std::size_t max_chars)
    : m_text(text), m_maxChars(max_chars) {}

LineReader::LineReader(platform::InputFile file, std::size_t max_chars)
    : m_file(std::move(file)), m_maxChars(max_chars) {}

std::optional<LineReader> LineReader::OpenFile(const std::filesystem::path& path,
                                               std::size_t max_chars) {
  std::optional<platform::InputFile> file = platform::InputFile::Open(path);
  if (!file) return std::nullopt;
  return LineReader(std::move(*file), max_chars);
}

bool LineReader::Refill() {
  if (!m_file) return false;
  m_buffer.resize(kReadBlockBytes);
  m_buffer.resize(m_file->Read(m_buffer.data(), m_buffer.size()));
  m_pos = 0;
  return !m_buffer.empty();
}

bool LineReader::Next(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    std::string_view rest = Unread();
    if (rest.empty()) {
      if (!Refill()) break;
      rest = Unread();
    }
    any = true;
    const std::size_t lf = rest.find('\n');
    const std::string_view piece = rest.substr(0, lf);
    // A few bytes past the limit show whether the cut splits a character.
    const std::size_t keep = m_maxChars + kUtf8MaxTrailBytes;
    if (line.size() < keep) line.append(piece.substr(0, keep - line.size()));
    if (lf != std::string_view::npos) {
      m_pos += lf + 1;
      break;
    }
    m_pos += rest.size();
  }
  if (!any) return false;
  line.resize(CutLength(line, m_maxChars));
  if (const std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

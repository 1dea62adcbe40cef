#include "table/text_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

namespace {

constexpr std::size_t kReadBlockBytes = 64 * 1024;

std::string SystemReason(int error_number) {
  return std::generic_category().message(error_number != 0 ? error_number : EIO);
}

// A name no other writer of the same file picks: the time and a counter.
std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(ticks) + "-" + std::to_string(counter++);
  return temp;
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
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
    if (line.size() < m_maxChars) line.append(piece.substr(0, m_maxChars - line.size()));
    if (lf != std::string_view::npos) {
      m_pos += lf + 1;
      break;
    }
    m_pos += rest.size();
  }
  if (!any) return false;
  if (const std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool WriteFileReplacing(const std::filesystem::path& path, std::string_view content,
                        std::string& error) {
  const std::filesystem::path temp = TemporaryBeside(path);
  {
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      error = SystemReason(errno);
      return false;
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      error = SystemReason(errno);
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return false;
    }
    out.close();
    if (out.fail()) {
      error = SystemReason(errno);
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  // Keep the permissions of the file being replaced.
  const std::filesystem::file_status old = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(old)) {
    std::filesystem::permissions(temp, old.permissions(), ec);
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    error = ec.message();
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return false;
  }
  return true;
}

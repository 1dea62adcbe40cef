#pragma once
// Reading text files line by line with the table layer's rules.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "table/app_text.h"

/// A path from UTF-8 text (the encoding of every path text in this layer).
std::filesystem::path PathFromUtf8(std::string_view text);

/// Lines of a text, from memory or from a file read in blocks.
///
/// A line ends at LF. Only its first `max_chars` bytes are kept (fewer where
/// the cut would split a UTF-8 character, as CutText cuts); the rest up to
/// the LF is skipped without being stored. The kept text then ends at its first
/// NUL byte (the fields are C texts in files written by other tools), and CRs at
/// its end are dropped, so LF, CR LF and CR CR LF files read alike. A last line
/// without LF still counts; the input ends when no byte is left.
class LineReader {
 public:
  /// Reads `text`, which must outlive the reader.
  explicit LineReader(std::string_view text, std::size_t max_chars = kTextMaxChars);
  /// nullopt at once when the file cannot be opened for reading or is no
  /// regular file (a directory, FIFO or device would block or never end).
  static std::optional<LineReader> OpenFile(const std::filesystem::path& path,
                                            std::size_t max_chars = kTextMaxChars);

  /// Next line into `line`; false (line empty) when the input has ended.
  bool Next(std::string& line);
  /// Lines read from now on keep up to `max_chars` bytes.
  void SetMaxChars(std::size_t max_chars) { m_maxChars = max_chars; }

 private:
  LineReader(platform::InputFile file, std::size_t max_chars);
  bool Refill();
  std::string_view Unread() const {
    return std::string_view(m_file ? std::string_view(m_buffer) : m_text).substr(m_pos);
  }

  std::optional<platform::InputFile> m_file;  ///< empty when reading from memory
  std::string m_buffer;                       ///< the current block of a file
  std::string_view m_text;                    ///< the text, when reading from memory
  std::size_t m_pos = 0;                      ///< first unread byte of the block or text
  std::size_t m_maxChars;
};

#pragma once
// Files for the table layer: reading only what is a regular file, without ever
// waiting on a FIFO or a device, and saving so that neither a crash nor a
// failed write costs the user the old content.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// A regular file open for reading.
class InputFile {
 public:
  /// nullopt at once when `path` is missing, cannot be read or is no regular
  /// file (a directory, FIFO, socket or device).
  static std::optional<InputFile> Open(const std::filesystem::path& path);

  InputFile(InputFile&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kNoHandle; }
  InputFile& operator=(InputFile&& other) noexcept {
    if (this != &other) {
      Close();
      m_handle = other.m_handle;
      other.m_handle = kNoHandle;
    }
    return *this;
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { Close(); }

  /// Up to `size` bytes into `buffer`; 0 at the end of the file or on an error.
  std::size_t Read(char* buffer, std::size_t size);

 private:
  static constexpr std::intptr_t kNoHandle = -1;  ///< also INVALID_HANDLE_VALUE

  explicit InputFile(std::intptr_t handle) : m_handle(handle) {}
  void Close();

  std::intptr_t m_handle;  ///< file descriptor or HANDLE; kNoHandle once moved from
};

/// Replaces the content of the file `path` names with `content`, as writing
/// it in place would but never leaving it half written:
/// - a symbolic link is followed and its target written; a missing target is created;
/// - a file that may not be written is refused with the system's reason;
/// - the new content goes to a temporary file beside the target (a short
///   name), is flushed to the disk and then renamed over the target, which
///   keeps its mode and owner;
/// - a file with several hard links, one whose owner the copy could not keep,
///   or one in a folder that takes no new file is written in place instead,
///   its old content held in memory and put back if the write fails;
/// - anything but a regular file is refused.
/// On failure the old content is untouched and `error` holds the reason.
bool SaveFile(const std::filesystem::path& path, std::string_view content, std::string& error);

/// Reason given when a save or a read meets something that is no regular file.
inline constexpr std::string_view kNotRegularFileReason = "Not a regular file";

}  // namespace platform

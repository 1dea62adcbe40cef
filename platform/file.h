#pragma once
// Files for the table layer: reading only what is a regular file, without ever
// waiting on a FIFO or a device.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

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

}  // namespace platform

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/file.h"

namespace platform {
namespace {

constexpr DWORD kIoBlockBytes = 1u << 20;

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
  }
  HANDLE get() const { return m_h; }
  explicit operator bool() const { return m_h != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(m_h, INVALID_HANDLE_VALUE); }

 private:
  HANDLE m_h;
};

// Pipes, consoles and devices are no disk files; a directory does not open
// without FILE_FLAG_BACKUP_SEMANTICS.
bool IsRegularFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::optional<InputFile> InputFile::Open(const std::filesystem::path& path) {
  Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h || !IsRegularFile(h.get())) return std::nullopt;
  return InputFile(reinterpret_cast<std::intptr_t>(h.Release()));
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD n = static_cast<DWORD>(std::min<std::size_t>(size, kIoBlockBytes));
  if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), buffer, n, &got, nullptr)) return 0;
  return got;
}

void InputFile::Close() {
  if (m_handle != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(m_handle, kNoHandle)));
}

}  // namespace platform

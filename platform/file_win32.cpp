/*
 * Reads and saves regular files through the Windows API. A save resolves a symbolic link, opens
 * the present target for writing, then either rewrites it through that handle or fills a temporary
 * file beside it and swaps that in. It rewrites in place when the target has several hard links or
 * no temporary file can be made. Error texts come from GetLastError, so they are taken before any
 * clean-up call can replace the code.
 */
#include <windows.h>

#include <algorithm>
#include <random>
#include <system_error>
#include <utility>

#include "platform/file.h"

namespace platform {
namespace {

constexpr int kTemporaryNameTries = 100;
constexpr DWORD kIoBlockBytes = 1u << 20;

std::string Reason(DWORD error) {
  // A failure that left no error code, such as a write of zero bytes, would otherwise read as a
  // success message.
  return std::system_category().message(static_cast<int>(error != 0 ? error : ERROR_GEN_FAILURE));
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
  Handle(Handle&& other) noexcept : m_h(std::exchange(other.m_h, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return m_h; }
  explicit operator bool() const { return m_h != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(m_h, INVALID_HANDLE_VALUE); }
  bool Close() {
    // The member is emptied before the handle is closed, so a later Close or the destructor finds
    // nothing to close. Closing an empty Handle counts as success.
    const HANDLE h = Release();
    return h == INVALID_HANDLE_VALUE || CloseHandle(h) != 0;
  }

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

bool WriteAll(HANDLE h, std::string_view bytes) {
  LARGE_INTEGER start{};
  // Reading and writing share one file position, and ReadAll leaves it at the end, so a write that
  // follows must rewind first.
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return false;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kIoBlockBytes));
    if (!WriteFile(h, bytes.data(), n, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  // Cuts off what is left of longer old content: 10 bytes written over a file of 25 leave 10.
  // Empty content leaves an empty file.
  return SetEndOfFile(h) != 0;
}

bool ReadAll(HANDLE h, std::string& bytes) {
  bytes.clear();
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return false;
  for (;;) {
    const std::size_t have = bytes.size();
    // Grows by a block, then shrinks to what arrived: a file of 1.5 MiB takes reads of 1 MiB, 0.5
    // MiB and 0 bytes, the last one ending the loop.
    bytes.resize(have + kIoBlockBytes);
    DWORD got = 0;
    const BOOL ok = ReadFile(h, bytes.data() + have, kIoBlockBytes, &got, nullptr);
    bytes.resize(have + got);
    if (!ok) return false;
    if (got == 0) return true;
  }
}

// The same rules as on POSIX: in place, the old content kept in memory.
bool WriteInPlace(HANDLE h, std::string_view content, std::string& error) {
  std::string backup;
  // The copy must be complete before the first write. If it cannot be read, the save still goes
  // ahead, but a failure then restores nothing.
  const bool backed_up = ReadAll(h, backup);
  if (WriteAll(h, content) && FlushFileBuffers(h)) return true;
  error = Reason(GetLastError());
  if (backed_up && WriteAll(h, backup)) FlushFileBuffers(h);
  return false;
}

Handle CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temp) {
  static constexpr std::wstring_view kChars = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    std::wstring name = L".tv";
    for (int i = 0; i < 6; ++i) name += kChars[random() % kChars.size()];
    temp = target.parent_path() / name;
    Handle h(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    // CREATE_NEW never opens an existing file, and only a name already taken is worth another try.
    // Other errors return at once, with GetLastError still telling the caller why.
    if (h || GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return Handle();
}

}  // namespace

std::optional<InputFile> InputFile::Open(const std::filesystem::path& path) {
  // FILE_SHARE_DELETE is left out, so the file cannot be renamed or deleted while it is being
  // read.
  Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h || !IsRegularFile(h.get())) return std::nullopt;
  return InputFile(reinterpret_cast<std::intptr_t>(h.Release()));
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  DWORD got = 0;
  // One call returns at most 1 MiB, so a count below `size` does not mean the end of the file;
  // callers read on until 0.
  const DWORD n = static_cast<DWORD>(std::min<std::size_t>(size, kIoBlockBytes));
  if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), buffer, n, &got, nullptr)) return 0;
  return got;
}

void InputFile::Close() {
  if (m_handle != kNoHandle)
    CloseHandle(reinterpret_cast<HANDLE>(std::exchange(m_handle, kNoHandle)));
}

bool SaveFile(const std::filesystem::path& path, std::string_view content, std::string& error) {
  std::error_code ec;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(path, ec)) {
    // weakly_canonical also accepts a link whose target does not exist yet, which the save then
    // creates.
    target = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
      error = ec.message();
      return false;
    }
  }
  // Opening for writing asks for the permission a write in place needs (a
  // read-only file is refused here); the handle then tells the links.
  Handle old(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Only a missing file may go on, to be created below; a missing folder is another error and ends
  // here.
  if (!old && GetLastError() != ERROR_FILE_NOT_FOUND) {
    error = Reason(GetLastError());
    return false;
  }
  if (old) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsRegularFile(old.get()) || !GetFileInformationByHandle(old.get(), &info)) {
      error = kNotRegularFileReason;
      return false;
    }
    if (info.nNumberOfLinks > 1) return WriteInPlace(old.get(), content, error);
  }

  std::filesystem::path temp_path;
  Handle temp = CreateTemporaryBeside(target, temp_path);
  if (!temp) {
    if (old) return WriteInPlace(old.get(), content, error);
    error = Reason(GetLastError());
    return false;
  }
  // Content is flushed and the file closed before the swap, so the target's name never points at
  // data still waiting to be written.
  if (!WriteAll(temp.get(), content) || !FlushFileBuffers(temp.get()) || !temp.Close()) {
    error = Reason(GetLastError());
    // The temporary file was opened without sharing, so it must be closed before it can be
    // deleted.
    temp.Close();
    DeleteFileW(temp_path.c_str());
    return false;
  }
  // ReplaceFileW keeps the old file's attributes, security and owner.
  old.Close();
  // The old handle shares no delete access and would block the replacement, hence the close just
  // before. With it gone, a failed swap has no in-place write to fall back on.
  const BOOL moved = std::filesystem::exists(target, ec)
                         ? ReplaceFileW(target.c_str(), temp_path.c_str(), nullptr,
                                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                         : MoveFileExW(temp_path.c_str(), target.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved) {
    error = Reason(GetLastError());
    DeleteFileW(temp_path.c_str());
    return false;
  }
  return true;
}

}  // namespace platform

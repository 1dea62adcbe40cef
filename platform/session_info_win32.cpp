/*
 * Asks Windows for the user, the home and program directories and the login session. Names and
 * paths arrive as UTF-16 and pass through ToUtf8 on their way out; the session is a plain number.
 * The functions share no state and can be called in any order. On other systems the file compiles
 * to nothing.
 */
#include "platform/session_info.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace platform {
namespace {

// The first conversion only measures, the second fills. As `length` leaves out the NUL, the result
// has no stray zero at its end.
std::string ToUtf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

// Goes through wstring because path.string() would use the process's narrow code page, not UTF-8.
std::string ToUtf8(const std::filesystem::path& path) {
  const std::wstring wide = path.wstring();
  return ToUtf8(wide.c_str(), static_cast<int>(wide.size()));
}

}  // namespace

std::optional<std::string> CurrentLoginName() {
  wchar_t name[257] = {};  // UNLEN + 1
  DWORD size = 257;
  // A size of 1 is the NUL alone, an empty name.
  if (!GetUserNameW(name, &size) || size <= 1) return std::nullopt;
  return ToUtf8(name, static_cast<int>(size - 1));  // size counts the terminating NUL
}

std::string ProgramDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length proves it whole. The buffer grows from 260 to 520 and so on up to 33,280,
    // then the working directory is used.
    if (length < buffer.size()) {
      buffer.resize(length);
      return ToUtf8(std::filesystem::path(buffer).parent_path());
    }
    if (buffer.size() >= 32768) break;
    buffer.resize(buffer.size() * 2);
  }
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::string(".") : ToUtf8(cwd);
}

std::string HomeDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = GetEnvironmentVariableW(L"USERPROFILE", buffer.data(),
                                         static_cast<DWORD>(buffer.size()));
  if (length >= buffer.size()) {  // too small: the length asked for counts the NUL
    // A value of 300 characters first returns 301; the second call then returns 300, below the new
    // size.
    buffer.resize(length);
    length = GetEnvironmentVariableW(L"USERPROFILE", buffer.data(),
                                     static_cast<DWORD>(buffer.size()));
  }
  // Zero means unset or empty; a length still too large means the value grew between the calls.
  if (length == 0 || length >= buffer.size()) return {};
  return ToUtf8(buffer.c_str(), static_cast<int>(length));
}

std::optional<std::string> LoginSessionId() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  return std::to_string(session);
}

}  // namespace platform
#endif  // _WIN32

#include "platform/session_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// The effective user's account entry; `buffer` holds its texts.
const passwd* OwnAccount(passwd& entry, std::vector<char>& buffer) {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer.assign(hint > 0 ? static_cast<std::size_t>(hint) : 16384, '\0');
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0) return nullptr;
  return found;
}

}  // namespace

std::optional<std::string> CurrentLoginName() {
  // The account of the effective user first: getlogin_r needs a controlling
  // terminal, which services and CI runs do not have.
  passwd entry{};
  std::vector<char> buffer;
  if (const passwd* found = OwnAccount(entry, buffer);
      found && found->pw_name && found->pw_name[0] != '\0') {
    return std::string(found->pw_name);
  }
  char name[256] = {};
  if (getlogin_r(name, sizeof name) == 0 && name[0] != '\0') return std::string(name);
  return std::nullopt;
}

std::string ProgramDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && exe.has_parent_path()) return exe.parent_path().string();
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::string(".") : cwd.string();
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return home;
  passwd entry{};
  std::vector<char> buffer;
  const passwd* found = OwnAccount(entry, buffer);
  return found && found->pw_dir ? std::string(found->pw_dir) : std::string();
}

std::optional<std::string> LoginSessionId() {
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && id[0] != '\0') return id;
  // The audit session, where the kernel keeps one; all ones means none.
  std::ifstream file("/proc/self/sessionid");
  std::string id;
  if (file >> id && !id.empty() && id != "4294967295") return id;
  return std::nullopt;
}

}  // namespace platform

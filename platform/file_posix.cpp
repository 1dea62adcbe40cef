#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "platform/file.h"

namespace platform {
namespace {

constexpr int kMaxLinkHops = 40;  // where the kernel gives up too (ELOOP)
constexpr int kTemporaryNameTries = 100;
constexpr std::size_t kReadBlockBytes = 64 * 1024;

std::string Reason(int error_number) {
  return std::generic_category().message(error_number != 0 ? error_number : EIO);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int Release() { return std::exchange(m_fd, -1); }
  /// Closes and tells whether close itself failed, where some file systems
  /// first report a write that did not reach the disk.
  bool Close() { return ::close(Release()) == 0; }

 private:
  int m_fd;
};

// O_NONBLOCK: opening a FIFO or a device must never wait for the other side.
int OpenNoWait(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Once the file is known to be a regular one, reads and writes go back to normal.
void ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool ExistsAndIsNotRegular(const std::filesystem::path& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool WriteAll(int fd, std::string_view bytes) {
  off_t offset = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

bool ReadAll(int fd, std::string& bytes) {
  bytes.clear();
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + kReadBlockBytes);
    const ssize_t n = ::pread(fd, bytes.data() + have, kReadBlockBytes, static_cast<off_t>(have));
    bytes.resize(have + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The file that `path` finally names, following symbolic links as open()
// would, a relative link from the link's own folder. A missing file, or one
// that cannot be looked at, is its own target: opening it tells why.
bool FollowLinks(std::filesystem::path path, std::filesystem::path& target, int& error) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = std::move(path);
      return true;
    }
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink(path, ec);
    if (ec) {
      error = ec.value();
      return false;
    }
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  error = ELOOP;
  return false;
}

// ".tv" and six characters: shorter than any name near the length limit, and
// hidden from the file dialogs while it exists.
Fd CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temp) {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    std::string name = ".tv";
    for (int i = 0; i < 6; ++i) name += kChars[random() % kChars.size()];
    temp = target.parent_path() / name;
    Fd fd(OpenNoWait(temp, O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (fd || errno != EEXIST) return fd;
  }
  return Fd();
}

// Owner and group first: changing them clears the set-id bits of the mode.
// A file of another owner is not to be handed over to us; the caller writes
// it in place instead.
bool TakeOwnerAndMode(int fd, const struct stat& old) {
  struct stat now = {};
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Writing in place keeps all that the inode holds: every hard link, the owner,
// the mode, ACLs. Without a copy on the disk, the old content is held in
// memory (when the file can be read) and put back if the new one fails.
bool WriteInPlace(int fd, std::string_view content, std::string& error) {
  std::string backup;
  const bool backed_up = ReadAll(fd, backup);
  if (WriteAll(fd, content) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 &&
      ::fsync(fd) == 0) {
    return true;
  }
  error = Reason(errno);
  if (backed_up && WriteAll(fd, backup) &&
      ::ftruncate(fd, static_cast<off_t>(backup.size())) == 0) {
    ::fsync(fd);
  }
  return false;
}

// Makes the rename itself durable. Some file systems cannot sync a folder;
// the rename stands all the same.
void SyncFolder(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace

std::optional<InputFile> InputFile::Open(const std::filesystem::path& path) {
  // Looked at before opening: opening some devices already does something.
  if (ExistsAndIsNotRegular(path)) return std::nullopt;
  Fd fd(OpenNoWait(path, O_RDONLY));
  struct stat st = {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  ClearNonBlocking(fd.get());
  return InputFile(fd.Release());
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(m_handle), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

void InputFile::Close() {
  if (m_handle != kNoHandle) ::close(static_cast<int>(std::exchange(m_handle, kNoHandle)));
}

bool SaveFile(const std::filesystem::path& path, std::string_view content, std::string& error) {
  std::filesystem::path target;
  if (int e = 0; !FollowLinks(path, target, e)) {
    error = Reason(e);
    return false;
  }
  if (ExistsAndIsNotRegular(target)) {
    error = kNotRegularFileReason;
    return false;
  }
  // Opening the file for writing asks the system for the permission a write
  // in place would need; read access too, for the copy an in-place write keeps.
  int old_fd = OpenNoWait(target, O_RDWR);
  if (old_fd < 0 && errno == EACCES) old_fd = OpenNoWait(target, O_WRONLY);
  const Fd old(old_fd);
  if (!old && errno != ENOENT) {
    error = Reason(errno);
    return false;
  }
  struct stat st = {};
  if (old) {
    if (::fstat(old.get(), &st) != 0) {
      error = Reason(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error = kNotRegularFileReason;
      return false;
    }
    ClearNonBlocking(old.get());
    // A rename would give this name a new inode and leave the other links
    // with the old content.
    if (st.st_nlink > 1) return WriteInPlace(old.get(), content, error);
  }

  std::filesystem::path temp_path;
  Fd temp = CreateTemporaryBeside(target, temp_path);
  if (!temp) {
    if (old) return WriteInPlace(old.get(), content, error);
    error = Reason(errno);  // what creating the file itself would meet
    return false;
  }
  if (old && !TakeOwnerAndMode(temp.get(), st)) {
    ::unlink(temp_path.c_str());
    return WriteInPlace(old.get(), content, error);
  }
  if (!WriteAll(temp.get(), content) || ::fsync(temp.get()) != 0 || !temp.Close()) {
    error = Reason(errno);
    ::unlink(temp_path.c_str());
    return false;
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp_path.c_str());
    if (old) return WriteInPlace(old.get(), content, error);
    error = Reason(e);
    return false;
  }
  SyncFolder(target);
  return true;
}

}  // namespace platform

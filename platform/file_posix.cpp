#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file.h"

namespace platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int Release() { return std::exchange(m_fd, -1); }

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
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

std::optional<InputFile> InputFile::Open(const std::filesystem::path& path) {
  // Looked at before opening: opening some devices already does something.
  if (ExistsAndIsNotRegular(path)) return std::nullopt;
  Fd fd(OpenNoWait(path, O_RDONLY));
  struct stat st{};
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

}  // namespace platform

#include "scanning/OpenFolder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace scanning {

int OpenRegularAt(int folderFd, const std::string& name, int flags, mode_t mode) {
  const int fd = ::openat(folderFd, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  int why = 0;
  if (::fstat(fd, &st) != 0)
    why = errno;
  else if (!S_ISREG(st.st_mode))
    why = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  else if (!(flags & O_NONBLOCK)) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) why = errno;
  }
  if (why != 0) {
    ::close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

std::shared_ptr<OpenFolder> OpenFolder::Open(const std::string& folder) {
  // Only a place to look names up in: a folder this user may search but not list still serves.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto opened = std::shared_ptr<OpenFolder>(new OpenFolder(fd));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return nullptr;
  opened->device_ = st.st_dev;
  opened->inode_ = st.st_ino;
  return opened;
}

OpenFolder::OpenFolder(int fd) : fd_(fd) {}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

int OpenFolder::openRegular(const std::string& name, int flags, mode_t mode) const {
  return OpenRegularAt(fd_, name, flags | O_NOFOLLOW, mode);
}

int OpenFolder::openPath(const std::string& name) const {
  return ::openat(fd_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

std::optional<struct stat> OpenFolder::look(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool OpenFolder::remove(const std::string& name) const { return ::unlinkat(fd_, name.c_str(), 0) == 0; }

bool OpenFolder::removeFolder(const std::string& name) const {
  return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}

bool OpenFolder::linkFile(int file, const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  return ::linkat(AT_FDCWD, self.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool OpenFolder::moveOver(const std::string& name, const std::string& toName) const {
  return ::renameat(fd_, name.c_str(), fd_, toName.c_str()) == 0;
}

std::string OpenFolder::reach(const std::string& name) const {
  return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
}

}  // namespace scanning

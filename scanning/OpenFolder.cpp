/*
 * Holds one directory descriptor opened with O_PATH and runs every later lookup, open, link,
 * rename and removal relative to it through the *at calls. Open records the folder's device and
 * inode, and the object owns the descriptor and closes it when destroyed. reach compares the
 * recorded identity with what /proc/self/fd shows before giving out a path. pathNow rebuilds a
 * path by walking ".." and matching device and inode in each parent's listing. OpenRegularAt is
 * the shared opener that hands back only regular files.
 */
#include "scanning/OpenFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace scanning {

int OpenRegularAt(int folderFd, const std::string& name, int flags, mode_t mode) {
  // O_NONBLOCK is always added so that opening a FIFO does not wait for a writer, and O_NOCTTY
  // keeps a terminal from becoming the controlling one. The type is checked on the opened
  // descriptor rather than on the name, so a swap between checking and opening cannot slip
  // through.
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
  // errno is saved before close, which may change it, and then restored for the caller.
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
  // Made before fstat so that the destructor closes the descriptor when fstat fails and null is
  // returned.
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
  // O_NOFOLLOW makes a link at the final name fail with ELOOP instead of being followed.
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
  // linkat with AT_SYMLINK_FOLLOW on the /proc/self/fd entry names the open file itself, so even
  // an O_PATH descriptor can be given a name. This needs /proc to be mounted.
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  return ::linkat(AT_FDCWD, self.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool OpenFolder::moveOver(const std::string& name, const std::string& toName) const {
  // renameat replaces an existing toName in one step, as rename does.
  return ::renameat(fd_, name.c_str(), fd_, toName.c_str()) == 0;
}

namespace {

// A descriptor closed on every way out.
struct Fd {
  // Move assignment swaps, so the descriptor held before is closed when the moved-from Fd is
  // destroyed. pathNow relies on this each time it replaces here with above.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Two stat results name the same file or folder exactly when device and inode both match.
bool same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name under which the open folder `above` holds the folder `st` describes. Its entry carries
// the folder's inode unless a file system is mounted there (then every folder in it is looked at).
std::optional<std::string> nameIn(const Fd& above, const struct stat& aboveSt, const struct stat& st) {
  // An O_PATH descriptor cannot be listed, so "." is reopened for reading. A folder that may be
  // searched but not read fails here, and the walk then gives nullopt.
  const int listingFd = ::openat(above.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
  if (!listing) {
    // fdopendir takes over the descriptor only when it succeeds; otherwise it is closed here.
    if (listingFd >= 0) ::close(listingFd);
    return std::nullopt;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  // A different device means the child is a mount point. Its entry in the parent carries the
  // covered folder's inode, so every directory entry is checked by fstatat instead of by d_ino.
  // DT_UNKNOWN is kept for file systems that leave the type unfilled.
  const bool mountedHere = aboveSt.st_dev != st.st_dev;
  while (const dirent* e = ::readdir(listing)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (mountedHere ? e->d_type != DT_DIR && e->d_type != DT_UNKNOWN : e->d_ino != st.st_ino) continue;
    struct stat entry {};
    // fstatat on the candidate confirms the match by device and inode before the name is returned.
    if (::fstatat(above.fd, e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && same(entry, st)) return e->d_name;
  }
  return std::nullopt;
}

}  // namespace

// Each turn opens ".." from the current folder, stops at the root where ".." is the folder itself,
// and puts the child's name in front. For /home/a the names found are "a" then "home", giving
// "/home/a"; reaching kMaxDepth gives nullopt.
std::optional<std::string> OpenFolder::pathNow() const {
  constexpr int kMaxDepth = 4096;  // PATH_MAX allows no deeper path
  Fd here(::openat(fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (here.fd < 0 || ::fstat(here.fd, &st) != 0) return std::nullopt;
  std::string path;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Fd above(::openat(here.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat aboveSt {};
    if (above.fd < 0 || ::fstat(above.fd, &aboveSt) != 0) return std::nullopt;
    if (same(aboveSt, st)) return path.empty() ? std::string("/") : path;  // the root
    const auto name = nameIn(above, aboveSt, st);
    if (!name) return std::nullopt;
    path = "/" + *name + path;
    // Moving above into here closes the previous folder's descriptor through Fd's swap.
    here = std::move(above);
    st = aboveSt;
  }
  return std::nullopt;
}

std::optional<std::string> OpenFolder::reach(const std::string& name) const {
  // The path is given out only while the /proc entry still shows the device and inode recorded by
  // Open. The path runs through the descriptor, so it keeps naming the opened folder even after
  // the folder's own path is swapped.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  struct stat st {};
  if (::stat(self.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) return std::nullopt;
  return self + "/" + name;
}

}  // namespace scanning

#pragma once
// A folder opened once. Every name in it is looked up, made, opened, renamed and removed relative
// to that open folder, never through the folder's path again: whoever can write the folder above
// may swap the folder for a link to another one meanwhile, and then the path names that other
// folder, while this one still names the folder that was opened.
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace scanning {

class OpenFolder {
 public:
  // Opens `folder` as its path names it now (links on the way followed, as the user chose it);
  // null with errno set when it is no folder that can be opened. An empty text is the current folder.
  static std::shared_ptr<OpenFolder> Open(const std::string& folder);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  int fd() const { return fd_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  // openat(2) of `name`, never through a link nor onto a FIFO or device: the descriptor only when
  // what was opened is a regular file (blocking as usual), or -1 with errno (EISDIR for a folder,
  // ENXIO for anything else that is no regular file, ELOOP for a link).
  int openRegular(const std::string& name, int flags, mode_t mode = 0) const;
  // A descriptor that names what has `name` without opening it for reading or writing (a link
  // itself, a FIFO without waiting), for its identity; -1 with errno.
  int openPath(const std::string& name) const;
  // What has the name, the link itself for a link; nullopt with errno when nothing has it.
  std::optional<struct stat> look(const std::string& name) const;
  bool remove(const std::string& name) const;
  bool removeFolder(const std::string& name) const;
  // Gives the very file the descriptor `file` names (any kind, O_PATH too) the name `name` here,
  // only where nothing has that name (EEXIST otherwise, EXDEV across file systems, EPERM where
  // the file system gives a file no second name).
  bool linkFile(int file, const std::string& name) const;
  // Moves `name` over `toName` in the same folder, replacing what has it.
  bool moveOver(const std::string& name, const std::string& toName) const;
  // The path that names this folder now, without links: found by walking up through ".." and
  // finding each folder's name in the one above (nothing of /proc needed). nullopt when it has
  // none any more (removed) or a folder on the way cannot be listed.
  std::optional<std::string> pathNow() const;
  // A path that reaches `name` through this open folder's descriptor, for a library that opens
  // files only by path: nullopt where /proc does not show the descriptor (not mounted).
  std::optional<std::string> reach(const std::string& name) const;

 private:
  explicit OpenFolder(int fd);
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// openat(2) as OpenFolder::openRegular, with the caller's flags as they are (O_NOFOLLOW only when
// given): the one place a regular file is opened.
int OpenRegularAt(int folderFd, const std::string& name, int flags, mode_t mode);

}  // namespace scanning

#include "scanning/FileClaims.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/MessageTable.h"
#include "scanning/BoundedRead.h"
#include "scanning/OpenFolder.h"

namespace scanning {
namespace {

namespace fs = std::filesystem;

// A file of this run is the very file made, not whatever has its name later (which may even get
// the same inode number): the change time is noted after each of this run's own changes.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  long long changedSec = 0, changedNsec = 0;
  bool operator==(const FileId&) const = default;
};

struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
};

struct Registry {
  std::mutex lock;
  std::map<std::string, FileId> files;
  std::map<std::string, FolderId> folders;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The folders held open, by their text: every name in one of them is reached through the one
// open folder, the last one a new save opened for that text (an earlier save's folder, moved away
// or removed since, serves again once that save ends).
struct HeldFolder {
  std::shared_ptr<OpenFolder> folder;
  int holds = 0;
};

struct Holds {
  std::mutex lock;
  std::map<std::string, std::vector<HeldFolder>> folders;
};

// Never destroyed: a hold kept in another static (a choice of folder) may end at the process's exit.
Holds& holds() {
  static Holds& h = *new Holds;
  return h;
}

std::function<void(const std::string&)>& checkToActHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// The text of a path with "." and repeated slashes gone: what names the same place whatever the
// file system holds. ".." stays, since after a link it names the folder beside the link's target.
std::string key(const std::string& path) {
  std::string k = path.starts_with('/') ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part(path.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!k.empty() && k.back() != '/') k += '/';
      k += part;
    }
    start = end + 1;
  }
  return k.empty() ? std::string(".") : k;
}

std::string folderKey(const std::string& folder) {
  std::string k = key(folder.empty() ? std::string(".") : folder);
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

// A path as its folder and its last name.
std::pair<std::string, std::string> split(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The folder a save holds at this path now; null when none does.
std::shared_ptr<OpenFolder> heldFolder(const std::string& folder) {
  Holds& h = holds();
  std::lock_guard<std::mutex> hold(h.lock);
  const auto it = h.folders.find(folderKey(folder));
  return it == h.folders.end() ? nullptr : it->second.back().folder;
}

std::shared_ptr<OpenFolder> heldOrOpen(const std::string& folder) {
  if (auto held = heldFolder(folder)) return held;
  return OpenFolder::Open(folder);
}

// Where a path's file is: its open folder (the held one, or one opened for this call alone) and
// its name there. No folder (errno set) when the folder cannot be opened or the path names none.
struct Place {
  std::shared_ptr<OpenFolder> folder;
  std::string name;
};

Place placeOf(const std::string& path) {
  auto [folder, name] = split(path);
  if (name.empty() || name == "." || name == "..") {
    errno = ENOENT;
    return {};
  }
  return {heldOrOpen(folder), name};
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

FileId idOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, static_cast<long long>(st.st_ctim.tv_sec),
          static_cast<long long>(st.st_ctim.tv_nsec)};
}

// This run changed the file `st` describes: its record follows.
void noteChange(Registry& r, const struct stat& st) {
  for (auto& [path, id] : r.files)
    if (id.device == st.st_dev && id.inode == st.st_ino) id = idOf(st);
}

// What has the name of the file of this run at `path` in its open folder, opened for `access`
// (or, without it, only named: O_PATH), and checked on that descriptor to be the file made, as a
// regular file. -1 with errno set otherwise: EEXIST when something else has the name now.
Descriptor openChecked(Registry& r, const std::string& path, Place& place, std::optional<int> access) {
  const auto it = r.files.find(key(path));
  if (it == r.files.end()) {
    errno = EPERM;
    return Descriptor();
  }
  place = placeOf(path);
  if (!place.folder) return Descriptor();
  Descriptor fd(access ? place.folder->openRegular(place.name, *access) : place.folder->openPath(place.name));
  if (fd.get() < 0) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !(idOf(st) == it->second)) {
    errno = EEXIST;
    return Descriptor();
  }
  if (const auto& hook = checkToActHook()) hook(path);
  return fd;
}

// The file of this run at `path`, still the one made, as a regular file: checked on a descriptor
// of what has the name in its open folder, which the caller then acts on by that name (or, where
// `checked` is given, through that very descriptor).
std::optional<Place> ownLocked(Registry& r, const std::string& path, Descriptor* checked = nullptr) {
  Place place;
  Descriptor fd = openChecked(r, path, place, std::nullopt);
  if (fd.get() < 0) return std::nullopt;
  if (checked) *checked = std::move(fd);
  return place;
}

bool sameFile(const struct stat& a, const Descriptor& b) {
  struct stat st {};
  return ::fstat(b.get(), &st) == 0 && a.st_dev == st.st_dev && a.st_ino == st.st_ino;
}

// Makes `path` exclusively in its open folder, never through a link; the descriptor, or -1 with
// errno.
int makeExclusive(Registry& r, const std::string& path, int access) {
  const Place place = placeOf(path);
  if (!place.folder) return -1;
  Descriptor fd(place.folder->openRegular(place.name, access | O_CREAT | O_EXCL, 0666));
  if (fd.get() < 0) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int why = errno;
    place.folder->remove(place.name);
    errno = why;
    return -1;
  }
  r.files[key(path)] = idOf(st);
  return fd.release();
}

// Opens a file of this run, checked on the descriptor to be the file made before anything is
// read from it or changed in it.
int openOwn(Registry& r, const std::string& path, int access) {
  Place place;
  return openChecked(r, path, place, access).release();
}

// A descriptor as a stream (`how` as fdopen's); null, the descriptor closed, on failure.
std::FILE* streamFor(int fd, const char* how) {
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, how);
  if (!f) {
    const int why = errno;
    ::close(fd);
    errno = why;
  }
  return f;
}

OwnFile streamOf(int fd, const char* mode) { return OwnFile(streamFor(fd, mode)); }

// This run's own writes through `f` changed its file: its record follows.
void noteWrites(std::FILE* f) {
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  noteChange(r, st);
}

// The file of this run at `from` now has the name `to` in `place`'s folder (a rename changes its
// change time).
void renamed(Registry& r, const std::string& from, const std::string& to, const Place& place) {
  const auto it = r.files.find(key(from));
  if (it == r.files.end()) return;
  FileId id = it->second;
  r.files.erase(it);
  const auto st = place.folder->look(place.name);
  if (st && st->st_dev == id.device && st->st_ino == id.inode) id = idOf(*st);
  r.files[key(to)] = id;
}

// A file that grows past what the program saves (a device still writing) is not copied on for ever;
// one already past it (a huge sparse page) is refused before anything is written for it.
bool copyInto(std::FILE* in, std::FILE* to) {
  struct stat st {};
  if (::fstat(::fileno(in), &st) != 0) return false;
  if (static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)) > kMaxPictureFileBytes) {
    errno = EFBIG;
    return false;
  }
  std::vector<char> buffer(1 << 16);
  std::size_t n, copied = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    if ((copied += n) > kMaxPictureFileBytes) {
      errno = EFBIG;
      return false;
    }
    if (std::fwrite(buffer.data(), 1, n, to) != n) return false;
  }
  return !std::ferror(in);
}

// A copy of a file of this run under the first free name from `wanted`, read through the
// descriptor its identity was checked on. The name written, or empty.
std::string copyOwnToFree(const std::string& own, const std::string& wanted) {
  const Claim claim = ClaimFreeName(wanted);
  if (claim.path.empty()) return {};
  const ReadFile in = OpenOwnForReading(own);
  OwnFile out = OpenForWriting(claim.path);
  bool ok = in && out && copyInto(in.get(), out.get());
  ok = CloseOwnFile(std::move(out)) && ok;
  if (!ok) {
    RemoveOwnFile(claim.path);
    return {};
  }
  return claim.path;
}

// The names in an open folder (none when it cannot be listed).
std::vector<std::string> namesIn(const OpenFolder& folder) {
  std::vector<std::string> names;
  Descriptor listing(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = listing.get() < 0 ? nullptr : ::fdopendir(listing.get());
  if (!d) return names;
  listing.release();  // the listing's now, closed with it on every way out (a failed allocation too)
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  return names;
}

}  // namespace

std::vector<std::string> NamesInFolder(const std::string& folder) {
  const auto open = heldOrOpen(folder);
  return open ? namesIn(*open) : std::vector<std::string>{};
}

std::string FolderOfFile(const std::string& path) { return path.empty() ? path : split(path).first; }

FolderHold::FolderHold(const std::string& folder, Sharing sharing) : key_(folderKey(folder)) {
  if (folder.empty()) return;
  // Opened before the lock: a slow file system holds up no other save.
  auto opened = sharing == Anew ? OpenFolder::Open(folder) : nullptr;
  Holds& h = holds();
  std::lock_guard<std::mutex> hold(h.lock);
  auto& layers = h.folders[key_];
  const bool same = !layers.empty() && (sharing == Shared || (opened && opened->device() == layers.back().folder->device() &&
                                                             opened->inode() == layers.back().folder->inode()));
  if (!same) {
    if (!opened && sharing == Shared) opened = OpenFolder::Open(folder);
    if (!opened) {
      if (layers.empty()) h.folders.erase(key_);
      return;
    }
    layers.push_back({std::move(opened), 0});
  }
  ++layers.back().holds;
  folder_ = layers.back().folder;
}

FolderHold::~FolderHold() {
  if (!folder_) return;
  Holds& h = holds();
  std::lock_guard<std::mutex> hold(h.lock);
  const auto it = h.folders.find(key_);
  if (it == h.folders.end()) return;
  auto& layers = it->second;
  const auto mine = std::find_if(layers.begin(), layers.end(), [this](const HeldFolder& l) { return l.folder == folder_; });
  if (mine != layers.end() && --mine->holds == 0) layers.erase(mine);
  if (layers.empty()) h.folders.erase(it);
}

void SetCheckToActHook(std::function<void(const std::string&)> hook) { checkToActHook() = std::move(hook); }

int OpenRegularFile(const std::string& path, int flags, mode_t mode) {
  const Place place = placeOf(path);
  return place.folder ? OpenRegularAt(place.folder->fd(), place.name, flags, mode) : -1;
}

FileStream OpenRegularStream(const std::string& path, int flags, mode_t mode, const char* how) {
  return FileStream(streamFor(OpenRegularFile(path, flags, mode), how), std::fclose);
}

ReadFile OpenRegularForReading(const std::string& path, int flags) {
  return OpenRegularStream(path, O_RDONLY | flags, 0, "rb");
}

std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path, int flags) {
  const ReadFile in = OpenRegularForReading(path, flags);
  if (!in) return std::nullopt;
  return ReadFileAtMost(::fileno(in.get()), kMaxPictureFileBytes);
}

void OwnFileCloser::operator()(std::FILE* f) const {
  std::fflush(f);
  noteWrites(f);
  std::fclose(f);
}

bool CloseOwnFile(OwnFile f) {
  if (!f) return false;
  const bool flushed = std::fflush(f.get()) == 0 && !std::ferror(f.get());
  std::FILE* raw = f.release();
  noteWrites(raw);
  return std::fclose(raw) == 0 && flushed;
}

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool NameStaysInFolder(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string NameLeavesFolderText(const std::string& name) {
  return core::LoadMessage("SFile_Save_Err") + "\n\n" + name +
         "\n\nA name for a group of pictures cannot contain \"/\" or be \".\" or \"..\".";
}

bool PathTaken(const std::string& path) {
  const Place place = placeOf(path);
  return place.folder && place.folder->look(place.name).has_value();
}

std::string FreeVariant(const std::string& path, int n) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  const bool hasExtension =
      dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  const std::string stem = hasExtension ? path.substr(0, dot) : path;
  const std::string ext = hasExtension ? path.substr(dot) : std::string();
  return stem + "-" + std::to_string(n) + ext;
}

std::string HelperName(const std::string& path, const std::string& suffix) {
  constexpr std::size_t kVariantRoom = 4;  // "-999"
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = path.substr(folder.size());
  const auto open = heldOrOpen(split(path).first);
  const long limit = open ? ::fpathconf(open->fd(), _PC_NAME_MAX) : -1;
  const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  if (name.size() + suffix.size() + kVariantRoom <= nameMax || suffix.size() + kVariantRoom >= nameMax)
    return path + suffix;
  std::size_t keep = nameMax - suffix.size() - kVariantRoom;
  while (keep > 1 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return folder + name.substr(0, keep) + suffix;
}

OwnFile OpenForWriting(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.files.contains(key(path))) {
    const int fd = openOwn(r, path, O_WRONLY);
    if (fd >= 0) {
      struct stat st {};
      if (::ftruncate(fd, 0) != 0 || ::fstat(fd, &st) != 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return nullptr;
      }
      noteChange(r, st);
      return streamOf(fd, "wb");
    }
    if (errno != ENOENT) return nullptr;
    r.files.erase(key(path));  // gone meanwhile: the name may be made again
  }
  return streamOf(makeExclusive(r, path, O_WRONLY), "wb");
}

OwnFile OpenOwnForUpdate(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  return streamOf(openOwn(r, path, O_RDWR), "r+b");
}

ReadFile OpenOwnForReading(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  return ReadFile(streamFor(openOwn(r, path, O_RDONLY), "rb"), std::fclose);
}

ReadFile OpenPageForReading(const std::string& path) {
  ReadFile own = OpenOwnForReading(path);
  if (own || errno != EPERM) return own;
  return OpenRegularForReading(path, O_NOFOLLOW);
}

std::string WhereFileIs(const std::string& path) {
  const auto [folder, name] = split(path);
  const std::shared_ptr<OpenFolder> held = heldFolder(folder);
  if (!held) return path;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && st.st_dev == held->device() && st.st_ino == held->inode()) return path;
  const auto now = held->pathNow();
  return now ? WithSeparator(*now) + name : std::string();
}

std::string ReachHeldFile(const std::string& path) {
  const auto [folder, name] = split(path);
  const std::shared_ptr<OpenFolder> held = heldFolder(folder);
  if (!held) return path;
  if (auto byDescriptor = held->reach(name)) return *byDescriptor;
  const std::string own = OwnFolderPathNow(folder);
  return own.empty() ? std::string() : WithSeparator(own) + name;
}

Claim ClaimFreeName(const std::string& path) {
  const FolderHold folder(FolderOfFile(path));
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = n == 0 ? path : FreeVariant(path, n);
    const int fd = makeExclusive(r, candidate, O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
      return {candidate, 0};
    }
    if (errno != EEXIST) return {std::string(), errno};
  }
  return {std::string(), EEXIST};
}

std::string WriteFileAt(const std::string& target, bool replaceAgreed,
                        const std::function<bool(const std::string&)>& write) {
  const FolderHold folder(FolderOfFile(target));
  const bool replace = replaceAgreed || IsOwnFile(target);
  const Claim claim = ClaimFreeName(replace ? HelperName(target, ".part") : target);
  if (claim.path.empty()) {
    errno = claim.error;
    return {};
  }
  bool ok = false;
  try {
    ok = write(claim.path);
  } catch (...) {
    RemoveOwnFile(claim.path);  // a writer that throws (an allocation) leaves nothing either
    throw;
  }
  int why = errno;
  bool putBeside = false;  // the target became someone else's while it was written
  if (ok && replace) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    // A file of this run is replaced only while it still is that file: one that took its name
    // during the write is the user's.
    putBeside = !replaceAgreed && PathTaken(target) && !ownLocked(r, target);
    const auto helper = ownLocked(r, claim.path);
    const Place to{helper ? helper->folder : nullptr, split(target).second};
    ok = helper && (putBeside || helper->folder->moveOver(helper->name, to.name));
    why = errno;
    if (ok && !putBeside) renamed(r, claim.path, target, to);
  }
  if (ok && putBeside) {
    const std::string beside = MoveOwnFileToFree(claim.path, target);
    if (!beside.empty()) return beside;
    ok = false;
    why = EEXIST;
  }
  if (!ok) {
    RemoveOwnFile(claim.path);
    errno = why ? why : EIO;
    return {};
  }
  return replace ? target : claim.path;
}

bool WriteOwnFile(const std::string& file, const std::uint8_t* bytes, std::size_t size) {
  OwnFile out = OpenForWriting(file);
  if (!out) return false;
  bool ok = std::fwrite(bytes, 1, size, out.get()) == size;
  ok = CloseOwnFile(std::move(out)) && ok;
  if (!ok) RemoveOwnFile(file);
  return ok;
}

bool IsOwnFile(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  return ownLocked(r, path).has_value();
}

void NoteWrittenByDevice(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto it = r.files.find(key(path));
  if (it == r.files.end()) return;
  const Place place = placeOf(path);
  if (!place.folder) return;
  const Descriptor fd(place.folder->openPath(place.name));
  struct stat st {};
  if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_dev == it->second.device && st.st_ino == it->second.inode)
    it->second = idOf(st);
}

void KeepForUser(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.files.erase(key(path));
}

bool RemoveOwnFile(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto place = ownLocked(r, path);
  if (!place || !place->folder->remove(place->name)) return false;
  r.files.erase(key(path));
  return true;
}

// Moved where no name is replaced: a candidate that something has (even one that appears after
// it was looked at) is passed over, never written over. The file moved is the one checked, by its
// descriptor: something put in its name meanwhile (a link, a FIFO, a folder, by whoever writes
// the folder it is in) never moves into the user's folder. Across file systems, or where a file
// takes no second name, it is copied through a checked descriptor instead.
std::string MoveOwnFileToFree(const std::string& own, const std::string& wanted) {
  const FolderHold from(FolderOfFile(own)), to(FolderOfFile(wanted));
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    Descriptor checked;
    const auto source = ownLocked(r, own, &checked);
    if (!source) return {};
    for (int n = 0; n < 1000; ++n) {
      const std::string candidate = n == 0 ? wanted : FreeVariant(wanted, n);
      const Place target = placeOf(candidate);
      if (!target.folder) return {};
      if (target.folder->linkFile(checked.get(), target.name)) {
        // The old name goes while it still is the file moved.
        if (const auto st = source->folder->look(source->name); st && sameFile(*st, checked))
          source->folder->remove(source->name);
        renamed(r, own, candidate, target);
        return candidate;
      }
      if (errno != EEXIST) break;
    }
    if (errno == EEXIST) return {};
  }
  const std::string copy = copyOwnToFree(own, wanted);
  if (!copy.empty()) RemoveOwnFile(own);
  return copy;
}

std::string MakeOwnFolder(const std::string& parent, const std::string& prefix) {
  // No parent (an unset or missing temporary folder) would make it in the current folder.
  if (parent.empty()) {
    errno = ENOENT;
    return {};
  }
  std::string pattern = WithSeparator(parent) + prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  struct stat st {};
  if (::lstat(pattern.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.folders[key(pattern)] = {st.st_dev, st.st_ino};
  return pattern;
}

namespace {

bool oursOrTheSystems(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

// Whether no other user can rename what `st` describes, or put something else at its name, in the
// folder `above` describes (none for the root): a folder of this user's or the system's (its owner
// may always rename what is in it) that only its owner may write, or that keeps each entry to its
// owner (and this entry is this user's or the system's).
bool onlyOursToRename(const struct stat& st, const struct stat* above) {
  if (!S_ISDIR(st.st_mode)) return false;
  if (!above) return true;
  if (!oursOrTheSystems(*above)) return false;
  if ((above->st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return (above->st_mode & S_ISVTX) != 0 && oursOrTheSystems(st);
}

}  // namespace

std::string OwnFolderPathNow(const std::string& folder) {
  FolderId id;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    const auto it = r.folders.find(key(folder));
    if (it == r.folders.end()) {
      errno = EPERM;
      return {};
    }
    id = it->second;
  }
  const auto open = heldOrOpen(folder);
  if (!open || open->device() != id.device || open->inode() != id.inode) {
    errno = open ? EEXIST : errno;
    return {};
  }
  // The path it was made at, where that still leads to it (resolving it needs no folder on the
  // way to be listed); else the path found from the folder itself.
  const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(folder.c_str(), nullptr), std::free);
  struct stat atResolved {};
  const auto path = resolved && ::stat(resolved.get(), &atResolved) == 0 && atResolved.st_dev == id.device &&
                            atResolved.st_ino == id.inode
                        ? std::optional<std::string>(resolved.get())
                        : open->pathNow();
  if (!path) return {};
  // Every folder from the root down, and the folder itself as it was made.
  std::vector<std::string> chain{"/"};
  for (std::size_t at = path->find('/', 1); *path != "/"; at = path->find('/', at + 1)) {
    chain.push_back(path->substr(0, at));
    if (at == std::string::npos) break;
  }
  struct stat above {}, st {};
  for (const std::string& part : chain) {
    if (::lstat(part.c_str(), &st) != 0) return {};
    if (!onlyOursToRename(st, part == "/" ? nullptr : &above)) {
      errno = EPERM;
      return {};
    }
    above = st;
  }
  if (st.st_dev != id.device || st.st_ino != id.inode || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    return {};
  }
  return *path;
}

// Only the folder made, by its identity: its own files go, then the folder when nothing else is
// left in it.
void RemoveOwnFolder(const std::string& folder) {
  FolderId id;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    const auto it = r.folders.find(key(folder));
    if (it == r.folders.end()) return;
    id = it->second;
  }
  const std::string path = folderKey(folder);
  {
    const FolderHold inside(path);
    const auto open = heldOrOpen(path);
    if (!open || open->device() != id.device || open->inode() != id.inode) return;
    for (const std::string& name : namesIn(*open)) RemoveOwnFile(path + "/" + name);
  }
  const auto [parent, name] = split(path);
  const auto above = heldOrOpen(parent);
  const auto st = above ? above->look(name) : std::nullopt;
  if (!st || !S_ISDIR(st->st_mode) || st->st_dev != id.device || st->st_ino != id.inode ||
      !above->removeFolder(name))
    return;
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.folders.erase(key(folder));
}

}  // namespace scanning

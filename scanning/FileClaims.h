#pragma once
// The one rule for every file a scan writes: a file is made only where nothing has its name (not
// even a symbolic link), under the next free name when its own is taken, and the only files ever
// read back, written over, moved or removed are the ones made this way in this run (known by the
// identity they had when made, checked on an open descriptor before each act), or a file the user
// agreed to replace. Every name is reached through its folder opened once (OpenFolder): held for
// a whole save by FolderHold, or opened for the one call, never looked up by its path between a
// check and an act. Both scanning roads write, read and remove their files through here.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace scanning {

// The folder as a prefix for names: a folder typed without its closing "/" is that folder (an
// empty text stays empty).
std::string WithSeparator(std::string folder);

// A group name stays inside its folder: not empty, no "/" (nor a NUL), not "." or "..".
bool NameStaysInFolder(const std::string& name);
// What the user is told of a group name that names another folder.
std::string NameLeavesFolderText(const std::string& name);

// Every file the scanning code opens is opened here, its name looked up in its folder's open
// handle (the held one while the folder is held): without waiting (a FIFO or a device in a
// file's place would block the open, or the first read or write, for ever) and only when what
// was opened is a regular file. `flags` are open(2)'s (O_NOFOLLOW where a link must not be
// followed); the descriptor comes back blocking as usual. -1 with errno set otherwise: EISDIR for
// a folder, ENXIO for anything else that is not a regular file.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0);
// The same as a stream (`how` as fdopen's), and as one for reading; null with errno set.
using FileStream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
using ReadFile = FileStream;
FileStream OpenRegularStream(const std::string& path, int flags, mode_t mode, const char* how);
ReadFile OpenRegularForReading(const std::string& path, int flags = 0);
// The whole of a regular file opened so, no more than kMaxPictureFileBytes of it; nullopt when
// it is none, is larger (errno EFBIG) or cannot be read.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path, int flags = 0);

// The folder part of a file's path ("." for a bare name, empty for an empty path).
std::string FolderOfFile(const std::string& path);

// While one is alive, every name in `folder` (as the same text names it) is reached through the
// folder as it was opened here, whatever its path names later. Holds of one folder share it; an
// empty text holds nothing. A new save (a new group, a new transfer) holds its folder Anew: as the
// path names it now, where an earlier hold of the text keeps a folder moved away or removed since;
// until the new hold ends, the text names its folder for every hold.
class FolderHold {
 public:
  enum Sharing { Shared, Anew };
  explicit FolderHold(const std::string& folder, Sharing sharing = Shared);
  ~FolderHold();
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

 private:
  std::string key_;
  std::shared_ptr<class OpenFolder> folder_;
};

// The names in a folder (through its held open folder when it is held); none when it cannot be
// listed.
std::vector<std::string> NamesInFolder(const std::string& folder);

// For tests: runs after a file's identity is checked and before it is acted on.
void SetCheckToActHook(std::function<void(const std::string& path)> hook);

// Whether something has this name: a file, a folder, a link (a dangling one too). A name whose
// folder cannot be searched counts as free here: making the file then says why not.
bool PathTaken(const std::string& path);

// The name of a helper file beside `path`: path + suffix, with the name part shortened (never
// below one byte, never inside a UTF-8 character) where the two, with room left for a free
// variant's "-999", would not fit the file system's limit on a name.
std::string HelperName(const std::string& path, const std::string& suffix);

// The n-th other name for a file whose own is taken: "Name-n.ext" ("Name-n" without extension).
std::string FreeVariant(const std::string& path, int n);

// Closing a file of this run notes what it now is, so that it stays recognised as this run's own
// after its own writes (and is not mistaken for a file that later takes its name).
struct OwnFileCloser {
  void operator()(std::FILE* f) const;
};
using OwnFile = std::unique_ptr<std::FILE, OwnFileCloser>;
// Flushes and closes; false when anything written did not reach the file.
bool CloseOwnFile(OwnFile f);

// Opens `path` for writing from its start. A file made this run (and still that file) is emptied;
// any other name is made anew, exclusively (EEXIST when something has it). Null with errno set.
OwnFile OpenForWriting(const std::string& path);
// Opens a file made this run for patching in place; null (EPERM) for any other file.
OwnFile OpenOwnForUpdate(const std::string& path);

// Makes the first free name among path, FreeVariant(path, 1 .. 999) as an empty file of this
// run. On failure `path` is empty and `error` holds why (the first reason other than a taken name).
struct Claim {
  std::string path;
  int error = 0;
};
Claim ClaimFreeName(const std::string& path);

// A file of this run opened for reading, checked on the descriptor to be the file made; null
// (errno set, EPERM for any other file) otherwise.
ReadFile OpenOwnForReading(const std::string& path);
// A page to read: a file of this run only as the very file made (null, errno EEXIST, when that
// is no longer what has its name), any other file (the user's pictures) by its name, never
// through a link. Null with errno set otherwise.
ReadFile OpenPageForReading(const std::string& path);
// Where the file `path` names is now, for the user to see: the path itself, unless its folder is
// held and the path's folder is no longer that folder (swapped for a link, or moved): then the path
// that names the held folder now. Empty when the held folder has no path any more.
std::string WhereFileIs(const std::string& path);
// A path by which a library that opens files by name reaches `path` through its held folder: by
// the folder's descriptor where /proc shows it, else by the path that names the folder now where
// it is a folder of this run no one else can swap (OwnFolderPathNow). The path itself when its
// folder is not held; empty with errno set when neither road reaches the held folder.
std::string ReachHeldFile(const std::string& path);

// Writes the file meant for `target` through `write` (given the name to write to, a file of this
// run). Where the user agreed to replace what has that name, or it is a file of this run, the file
// is written beside it under a free name and put in its place whole; otherwise it is made
// exclusively, under the next free name when `target` is taken. The name written, or empty with
// errno set (nothing is left behind). An exception from `write` goes on once the file it was given
// is gone again.
std::string WriteFileAt(const std::string& target, bool replaceAgreed,
                        const std::function<bool(const std::string&)>& write);

// Writes `size` bytes as the whole of `file`, made anew or a file of this run emptied first (as
// OpenForWriting); false on any failure, with nothing left behind.
bool WriteOwnFile(const std::string& file, const std::uint8_t* bytes, std::size_t size);

bool IsOwnFile(const std::string& path);
// A file of this run that a device wrote into at the program's request stays this run's own (when
// it is still that file, not one put in its place).
void NoteWrittenByDevice(const std::string& path);
// A file of this run handed to the user (a saved picture, or a page only it holds that the user was
// told is kept): from here it is the user's, never removed or written over by this run, and its
// folder stays with it.
void KeepForUser(const std::string& path);
// Removes a file made this run that is still the file made; false, and nothing done, otherwise.
bool RemoveOwnFile(const std::string& path);
// Moves a file of this run to the first free name from `wanted` (copying it when the two are on
// different file systems). The name it now has, or empty (then it stays where it was).
std::string MoveOwnFileToFree(const std::string& own, const std::string& wanted);

// A folder of this run's own under `parent` ("<parent>/<prefix>XXXXXX", only this user may enter
// it); empty on failure (an empty parent too), with errno set. RemoveOwnFolder removes this
// run's files in it, then the folder when nothing else is left there.
std::string MakeOwnFolder(const std::string& parent, const std::string& prefix);
void RemoveOwnFolder(const std::string& folder);
// The path, without links, that names a folder of this run now, for a library that opens its
// files by name: only while it is the folder made, only this user may write it, and no other user
// can rename it or any folder on its way (each folder above is this user's or the system's, and
// is written only by its owner or keeps each entry to its owner). Empty with errno set otherwise.
std::string OwnFolderPathNow(const std::string& folder);

}  // namespace scanning

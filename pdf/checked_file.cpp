#include "checked_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <utility>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tpdf {

void (*beforeSwapForTests)(int folder, const char* name) = nullptr;

namespace {

std::string temporaryFolder() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : dir.string();
}

// A fresh name for a file that only this process writes.
std::string freshName() {
    static std::atomic<unsigned> counter{0};
    thread_local std::minstd_rand random(std::random_device{}());
    return ".tpdf-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
           std::to_string(random());
}

// Where a file for `name` goes: the name itself, or the file a link at it leads to (which is
// what a caller means when the name is a link). Empty when the link leads nowhere.
std::string placeFor(const std::string& name, NameCheck& why) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(name, ec);
    if (ec) why = NameCheck::Unresolved;
    return ec ? std::string() : target.string();
}

// A name that holds something other than a regular file is never written at: opening a FIFO
// waits for a reader, a device is not a document, and renaming onto either replaces it.
// `name` is read in the folder `folder` (AT_FDCWD: the working one); `found`, when given, gets
// what is there (st_mode 0: nothing).
bool holdsOtherThanFile(int folder, const std::string& name, struct stat* found) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) st = {}; // nothing there yet
    if (found) *found = st;
    return st.st_mode != 0 && !S_ISREG(st.st_mode);
}

// A write refused by a pipe without reader (SIGPIPE) or beyond the process's file size limit
// (SIGXFSZ) would end a caller that left these signals as they come: they are held on this
// thread while the library writes, and one the write raised is taken off again, so the write
// fails as any other. A signal the caller blocked or had waiting stays as it was.
class WriteSignalsHeld {
public:
    WriteSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : kSignals) sigaddset(&held, sig);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
        sigpending(&pendingBefore_);
    }
    ~WriteSignalsHeld() {
        sigset_t pending;
        sigpending(&pending);
        for (const int sig : kSignals) {
            if (!sigismember(&pending, sig) || sigismember(&pendingBefore_, sig) || sigismember(&before_, sig))
                continue;
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            const timespec now{0, 0};
            while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    WriteSignalsHeld(const WriteSignalsHeld&) = delete;
    WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

private:
    static constexpr int kSignals[] = {SIGPIPE, SIGXFSZ};
    sigset_t before_, pendingBefore_;
};

// A descriptor closed when it goes, unless released.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Opens the regular file at `target` for writing as "wb" would, without cutting it, so the
// answer is the one "wb" would get for this caller (root included, who may write a 0444 file).
// -1 with `check` and `error` set when it may not be written or is no regular file by now;
// `there` then describes the file opened.
int openToWrite(const std::string& target, struct stat& there, NameCheck& check, int& error) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        check = error == ENXIO ? NameCheck::NotRegular : NameCheck::NotWritable;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        check = NameCheck::NotRegular;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    there = st;
    return fd;
}

// An unnamed file is linked through /proc, where that path leads to it.
bool linkable(int fd) {
    struct stat viaProc {}, direct {};
    return ::stat(procPath(fd).c_str(), &viaProc) == 0 && ::fstat(fd, &direct) == 0 &&
           viaProc.st_dev == direct.st_dev && viaProc.st_ino == direct.st_ino;
}

// A new file in `folder`: unnamed where the file system has such files and they can be linked
// later, else at a fresh hidden name (`temp`). -1 with errno when the folder takes none.
int makeBeside(int folder, bool& unnamed, std::string& temp) {
    int fd = ::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd >= 0 && linkable(fd)) {
        unnamed = true;
        return fd;
    }
    if (fd >= 0) ::close(fd);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = freshName();
        fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd >= 0) temp = std::move(name);
        return fd;
    }
    return -1;
}

std::string errorText(int error) {
    char buffer[128];
    return ::strerror_r(error, buffer, sizeof buffer); // the GNU form: the text, wherever it is
}

} // namespace

std::string describeNameCheck(NameCheck why, int error) {
    const std::string reason = error ? " (" + errorText(error) + ")" : std::string();
    switch (why) {
    case NameCheck::Usable: return {};
    case NameCheck::NotRegular: return "it is not a regular file";
    case NameCheck::Unresolved: return "it is a link that leads nowhere";
    case NameCheck::NotWritable: return "the file may not be written" + reason;
    case NameCheck::NoPlace: return "no file can be made in its folder" + reason;
    }
    return {};
}

bool flushStandardOutput() {
    const WriteSignalsHeld held;
    return std::fflush(stdout) == 0;
}

CheckedFile::CheckedFile(int fd, bool owned) : fd_(fd), owned_(owned) {}

CheckedFile::~CheckedFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    if (!tempName_.empty()) ::unlinkat(folder_, tempName_.c_str(), 0);
    if (folder_ >= 0) ::close(folder_);
}

std::unique_ptr<CheckedFile> CheckedFile::temporary() {
    const std::string folder = temporaryFolder();
    // Unnamed from the start where the file system allows it; else named for a moment.
    int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = folder + "/_tpdfXXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        ::unlink(name.c_str()); // unnamed: nothing is left behind, whatever ends the process
    }
    return std::unique_ptr<CheckedFile>(new CheckedFile(fd, true));
}

std::unique_ptr<CheckedFile> CheckedFile::beside(const std::string& name, NameCheck* why, int* error) {
    NameCheck check = NameCheck::Usable;
    int err = 0;
    const auto refuse = [&](NameCheck c, int e) {
        if (why) *why = c;
        if (error) *error = e;
        return nullptr;
    };
    const std::string target = placeFor(name, check);
    struct stat there {};
    if (!target.empty() && holdsOtherThanFile(AT_FDCWD, target, &there)) check = NameCheck::NotRegular;
    if (check != NameCheck::Usable) return refuse(check, 0);
    const std::filesystem::path path(target);
    const std::string finalName = path.filename().string();
    if (finalName.empty()) return refuse(NameCheck::NotRegular, 0); // a folder's name ("out/")
    FileDescriptor writable(there.st_mode != 0 ? openToWrite(target, there, check, err) : -1);
    if (check != NameCheck::Usable) return refuse(check, err);
    // The folder is held from here on: the file is put where it was begun even when the working
    // folder changes, or the folder is renamed, before it is whole.
    const std::string folderName = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    FileDescriptor folder(::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return refuse(NameCheck::NoPlace, errno);
    bool unnamed = false;
    std::string temp;
    int fd = makeBeside(folder.get(), unnamed, temp);
    err = fd < 0 ? errno : 0;
    // "wb" keeps the owner and group of the file it writes: where a new file cannot be given them
    // (another user's file, for a caller that is not root), the file at the name is written.
    const bool ownerLost = fd >= 0 && there.st_mode != 0 && ::fchown(fd, there.st_uid, there.st_gid) != 0;
    if (ownerLost) {
        ::close(fd);
        if (!temp.empty()) ::unlinkat(folder.get(), temp.c_str(), 0);
        fd = -1;
    }
    if (fd < 0) {
        // A folder the caller may not write, but a file in it that it may: "wb" writes that.
        if (writable.get() < 0 || (!ownerLost && err != EACCES && err != EPERM))
            return refuse(NameCheck::NoPlace, err);
        std::unique_ptr<CheckedFile> f(new CheckedFile(writable.release(), true));
        f->inPlace_ = true;
        f->folder_ = folder.release();
        f->finalName_ = finalName;
        f->finalDevice_ = there.st_dev;
        f->finalInode_ = there.st_ino;
        if (why) *why = NameCheck::Usable;
        return f;
    }
    std::unique_ptr<CheckedFile> f(new CheckedFile(fd, true));
    f->unnamed_ = unnamed;
    f->folder_ = folder.release();
    f->tempName_ = std::move(temp);
    f->finalName_ = finalName;
    f->replaces_ = there.st_mode != 0;
    f->finalMode_ = f->replaces_ ? static_cast<int>(there.st_mode & 07777) : -1;
    f->finalDevice_ = there.st_dev;
    f->finalInode_ = there.st_ino;
    if (why) *why = NameCheck::Usable;
    return f;
}

std::unique_ptr<CheckedFile> CheckedFile::standardOutput() {
    return std::unique_ptr<CheckedFile>(new CheckedFile(STDOUT_FILENO, false));
}

bool CheckedFile::writeOut(const unsigned char* bytes, std::size_t n, std::size_t& done) {
    done = 0;
    const WriteSignalsHeld held;
    if (!owned_) std::fflush(stdout); // what the caller printed since comes first
    if (inPlace_ && !cut_) { // the older bytes stay until the first new one goes
        if (::ftruncate(fd_, 0) != 0) return false;
        cut_ = true;
    }
    while (done < n) {
        const ssize_t r = ::write(fd_, bytes + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool CheckedFile::appendSlow(const void* bytes, std::size_t n) {
    if (broken_ || !flush()) return false;
    if (n <= kBufferSize) {
        if (!buffer_) buffer_.reset(new unsigned char[kBufferSize]);
        std::memcpy(buffer_.get(), bytes, n);
        held_ = n;
        return true;
    }
    const std::int64_t before = written_;
    std::size_t done = 0;
    if (writeOut(static_cast<const unsigned char*>(bytes), n, done)) {
        written_ += static_cast<std::int64_t>(n);
        return true;
    }
    written_ += static_cast<std::int64_t>(done);
    if (done > 0) cutBack(before); // none of it: the file ends where it did (or is marked broken)
    return false;
}

bool CheckedFile::flush(bool release) {
    if (broken_) return false;
    if (held_ > 0) {
        std::size_t done = 0;
        const bool whole = writeOut(buffer_.get(), held_, done);
        written_ += static_cast<std::int64_t>(done);
        held_ -= done;
        if (!whole) { // what did not go waits for the next try
            std::memmove(buffer_.get(), buffer_.get() + done, held_);
            return false;
        }
    }
    if (release) buffer_.reset();
    return true;
}

bool CheckedFile::cutBack(std::int64_t size) {
    if (broken_ || size < 0 || size > this->size()) return false;
    if (size >= written_) {
        held_ = static_cast<std::size_t>(size - written_);
        return true;
    }
    held_ = 0;
    if (::ftruncate(fd_, size) != 0 || ::lseek(fd_, size, SEEK_SET) != size) {
        broken_ = true;
        buffer_.reset();
        return false;
    }
    written_ = size;
    return true;
}

bool CheckedFile::readAll(std::vector<unsigned char>& out) {
    if (!flush()) return false;
    out.resize(static_cast<std::size_t>(written_));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false; // shorter than what was written
        got += static_cast<std::size_t>(r);
    }
    unsigned char extra = 0;
    return ::pread(fd_, &extra, 1, static_cast<off_t>(got)) == 0;
}

bool CheckedFile::readRange(std::int64_t offset, std::size_t n, std::vector<unsigned char>& out) {
    if (broken_ || offset < 0 || offset > size() || static_cast<std::int64_t>(n) > size() - offset) return false;
    out.resize(n);
    std::size_t got = 0;
    while (got < n && offset + static_cast<std::int64_t>(got) < written_) {
        const std::size_t onDisk = static_cast<std::size_t>(written_ - offset) - got;
        const ssize_t r = ::pread(fd_, out.data() + got, std::min(n - got, onDisk), static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    if (got < n) std::memcpy(out.data() + got, buffer_.get() + (offset + static_cast<std::int64_t>(got) - written_), n - got);
    return true;
}

bool CheckedFile::copyFrom(int from, std::int64_t n) {
    const WriteSignalsHeld held;
    loff_t at = 0;
    bool kernelCopy = true;
    while (at < n) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n - at, 1 << 30));
        if (kernelCopy) {
            const ssize_t r = ::copy_file_range(from, &at, fd_, nullptr, want, 0);
            if (r > 0) {
                written_ += r;
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            // Not between these files (another file system, an old kernel): through the buffer.
            if (r < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
            return false;
        }
        if (!buffer_) buffer_.reset(new unsigned char[kBufferSize]);
        const ssize_t r = ::pread(from, buffer_.get(), std::min(want, kBufferSize), static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        held_ = static_cast<std::size_t>(r);
        if (!flush()) return false;
        at += r;
    }
    return true;
}

bool CheckedFile::appendFile(CheckedFile& from) {
    if (broken_ || from.broken_ || !owned_) return false;
    const std::int64_t before = size();
    if (from.written_ > 0 && (!flush() || !copyFrom(from.fd_, from.written_))) {
        cutBack(before);
        return false;
    }
    if (from.held_ > 0 && !append(from.buffer_.get(), from.held_)) {
        cutBack(before);
        return false;
    }
    return true;
}

void CheckedFile::release(std::int64_t offset, std::int64_t n) {
    n = std::min(n, written_ - offset);
    if (offset >= 0 && n > 0) ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, n);
}

bool CheckedFile::commit() {
    if (!flush()) return false;
    if (!owned_) return true; // standard output: nothing to put anywhere
    if (inPlace_) return finishInPlace();
    if (!unnamed_ && tempName_.empty()) return false;
    keepMode();
    if (!putAtName()) return false;
    tempName_.clear();
    return true;
}

// Written over: cut to what was written (nothing, when nothing was), and still at the name.
bool CheckedFile::finishInPlace() {
    if (::ftruncate(fd_, written_) != 0) return false;
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return false;
    struct stat st {};
    if (::fstatat(folder_, finalName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == finalDevice_ && st.st_ino == finalInode_)
        return true;
    nameTaken_ = true;
    return false;
}

// The replaced file's permissions (its owner and group were given at beside()).
void CheckedFile::keepMode() {
    if (replaces_) ::fchmod(fd_, static_cast<mode_t>(finalMode_));
}

bool CheckedFile::closeFile() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
}

// Through /proc where it is there, else by the descriptor itself (which needs a privilege).
bool CheckedFile::linkUnnamed(const std::string& at) {
    if (::linkat(AT_FDCWD, procPath(fd_).c_str(), folder_, at.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return ::linkat(fd_, "", folder_, at.c_str(), AT_EMPTY_PATH) == 0;
}

// An unnamed file that replaces nothing is linked at the name itself, which fails when
// something has come there since: it never has a name of its own.
bool CheckedFile::linkAtName() {
    if (!linkUnnamed(finalName_)) {
        nameTaken_ = errno == EEXIST;
        return false;
    }
    if (closeFile()) return true;
    ::unlinkat(folder_, finalName_.c_str(), 0); // not known whole; nothing was at the name
    return false;
}

// Closes the file, first giving an unnamed one a hidden name to swap from.
bool CheckedFile::nameAndClose() {
    for (int attempt = 0; unnamed_ && tempName_.empty(); ++attempt) {
        std::string temp = freshName();
        if (linkUnnamed(temp)) tempName_ = std::move(temp);
        else if (errno != EEXIST || attempt == 8) return false;
    }
    return closeFile();
}

// Swapped with what is at the name rather than renamed over it: the name holds a whole file
// throughout either way, and a swap spares the forced write-out some file systems start on a
// replacing rename (as long again as writing the file). What the swap took out is looked at
// before it goes: anything but the file that was checked (a folder, a link, a FIFO, another file
// put there since) is swapped back and stays at its name, and the file fails.
bool CheckedFile::putAtName() {
    const char* temp = nullptr;
    const char* name = finalName_.c_str();
    const auto unsupported = [] { return errno == EINVAL || errno == ENOSYS; };
    // Where the file system has neither swap nor a rename that keeps what is there.
    const auto plainRename = [&] {
        return !holdsOtherThanFile(folder_, finalName_, nullptr) && ::renameat(folder_, temp, folder_, name) == 0;
    };
    if (holdsOtherThanFile(folder_, finalName_, nullptr)) {
        nameTaken_ = true;
        return false;
    }
    if (beforeSwapForTests) beforeSwapForTests(folder_, name);
    if (unnamed_ && !replaces_) return linkAtName();
    if (!nameAndClose()) return false;
    temp = tempName_.c_str();
    if (replaces_) {
        if (::renameat2(folder_, temp, folder_, name, RENAME_EXCHANGE) == 0) return keepSwapped();
        if (errno != ENOENT) return unsupported() && plainRename();
        // What was there has gone: as if nothing had been.
    }
    if (::renameat2(folder_, temp, folder_, name, RENAME_NOREPLACE) == 0) return true;
    nameTaken_ = errno == EEXIST; // something has come since
    return unsupported() && plainRename();
}

bool CheckedFile::keepSwapped() {
    const char* temp = tempName_.c_str();
    struct stat out {};
    if (::fstatat(folder_, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(out.st_mode) &&
        out.st_dev == finalDevice_ && out.st_ino == finalInode_) {
        ::unlinkat(folder_, temp, 0); // the file this one replaces
        return true;
    }
    nameTaken_ = true;
    // Back where it was; this file is at its own name again and goes with the record. Should the
    // swap back fail, what is at the hidden name is the caller's, and is never removed.
    if (::renameat2(folder_, temp, folder_, finalName_.c_str(), RENAME_EXCHANGE) != 0) tempName_.clear();
    return false;
}

int saveWhole(const std::string& name, const void* bytes, std::size_t n, std::string* why) {
    NameCheck check = NameCheck::Usable;
    int error = 0;
    const std::unique_ptr<CheckedFile> f = CheckedFile::beside(name, &check, &error);
    if (!f) {
        if (why) *why = describeNameCheck(check, error);
        return 1;
    }
    if (f->append(bytes, n) && f->commit()) return 0;
    return f->nameTaken() ? 2 : -1;
}

std::FILE* openInputFile(const char* path, const char* mode) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int why = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        errno = why;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int why = errno;
        ::close(fd);
        errno = why;
    }
    return f;
}

} // namespace tpdf

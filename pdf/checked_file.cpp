#include "checked_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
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

} // namespace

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
    std::string name = temporaryFolder() + "/_tpdfXXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(name.c_str()); // unnamed: nothing is left behind, whatever ends the process
    return std::unique_ptr<CheckedFile>(new CheckedFile(fd, true));
}

std::unique_ptr<CheckedFile> CheckedFile::beside(const std::string& name, NameCheck* why) {
    NameCheck check = NameCheck::Usable;
    const std::string target = placeFor(name, check);
    struct stat there {};
    if (!target.empty() && holdsOtherThanFile(AT_FDCWD, target, &there)) check = NameCheck::NotRegular;
    if (why) *why = check;
    if (check != NameCheck::Usable) return nullptr;
    const std::filesystem::path path(target);
    const std::string finalName = path.filename().string();
    if (finalName.empty()) return nullptr; // a folder's name ("out/"): no file to put there
    // The folder is held from here on: the file is put where it was begun even when the working
    // folder changes, or the folder is renamed, before it is whole.
    const std::string folderName = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    const int folder = ::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return nullptr;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string temp = freshName();
        const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        std::unique_ptr<CheckedFile> f(new CheckedFile(fd, true));
        f->folder_ = folder;
        f->tempName_ = std::move(temp);
        f->finalName_ = finalName;
        f->replaces_ = there.st_mode != 0;
        f->finalMode_ = f->replaces_ ? static_cast<int>(there.st_mode & 07777) : -1;
        f->finalDevice_ = there.st_dev;
        f->finalInode_ = there.st_ino;
        return f;
    }
    ::close(folder);
    return nullptr;
}

std::unique_ptr<CheckedFile> CheckedFile::standardOutput() {
    return std::unique_ptr<CheckedFile>(new CheckedFile(STDOUT_FILENO, false));
}

bool CheckedFile::writeOut(const unsigned char* bytes, std::size_t n, std::size_t& done) {
    done = 0;
    const WriteSignalsHeld held;
    if (!owned_) std::fflush(stdout); // what the caller printed since comes first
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

bool CheckedFile::commit() {
    if (!flush()) return false;
    if (!owned_) return true; // standard output: nothing to put anywhere
    if (tempName_.empty()) return false;
    if (finalMode_ >= 0) ::fchmod(fd_, static_cast<mode_t>(finalMode_));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return false;
    if (!putAtName()) return false;
    tempName_.clear();
    return true;
}

// Swapped with what is at the name rather than renamed over it: the name holds a whole file
// throughout either way, and a swap spares the forced write-out some file systems start on a
// replacing rename (as long again as writing the file). What the swap took out is looked at
// before it goes: anything but the file that was checked (a folder, a link, a FIFO, another file
// put there since) is swapped back and stays at its name, and the file fails.
bool CheckedFile::putAtName() {
    const char* temp = tempName_.c_str();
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

int saveWhole(const std::string& name, const void* bytes, std::size_t n) {
    const std::unique_ptr<CheckedFile> f = CheckedFile::beside(name);
    if (!f) return 1;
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

// The library's own files: a page's content waiting for the output, and the output on its way to
// the name the caller gave. Every write, flush, cut and read of them is checked here, and nowhere
// else: size() counts only bytes that reached the file or wait in its buffer, so a write the disk
// refuses loses nothing that was counted, and a step that fails says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

namespace tpdf {

// Why a file for a name could not be made.
enum class NameCheck {
    Usable,
    NotRegular,  // something other than a regular file is at the name
    Unresolved,  // a link that leads nowhere
    NotWritable, // a file is there that the caller may not write (as "wb" would find)
    NoPlace,     // nothing is there, and the folder takes no new file
};

// The reason a check gives, in words, with the system's word for `error` where it has one.
std::string describeNameCheck(NameCheck why, int error);

class CheckedFile {
public:
    // An unnamed file in the temporary folder (TMPDIR, else /tmp); null when none can be made.
    static std::unique_ptr<CheckedFile> temporary();
    // The file for `name`, refused or written where "wb" would refuse or write it. A file there
    // that the caller may not write is refused. Otherwise a new file is made beside the name,
    // unnamed where the file system allows it, and becomes `name` only through commit(): until
    // then what is at the name stays, and a caller that dies leaves nothing. Where the folder
    // takes no new file, or a new file could not be given the owner and group of the file at the
    // name, but that file may be written, it is written in place (cut when the first byte goes;
    // a failure then cannot keep the older bytes). Null when
    // `name` is not a regular file or a place for one (a FIFO, a device, a folder: refused at
    // once, never opened) or no file can be had; `why` tells which and `error` the system's
    // reason.
    static std::unique_ptr<CheckedFile> beside(const std::string& name, NameCheck* why = nullptr,
                                               int* error = nullptr);
    // The process's standard output, written as it is (no name to put it at).
    static std::unique_ptr<CheckedFile> standardOutput();

    ~CheckedFile(); // a file beside a name that was never committed goes
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // Takes all n bytes, or none (false): the file then ends where it did.
    bool append(const void* bytes, std::size_t n) {
        if (buffer_ && n <= kBufferSize - held_) [[likely]] {
            std::memcpy(buffer_.get() + held_, bytes, n);
            held_ += n;
            return true;
        }
        return appendSlow(bytes, n);
    }
    std::int64_t size() const { return written_ + static_cast<std::int64_t>(held_); }
    // Moves the end back to `size` (<= size()); false, and the file is unusable from then on,
    // when it cannot be cut.
    bool cutBack(std::int64_t size);
    // Writes out what waits in the buffer; `release` then frees the buffer until the next write.
    bool flush(bool release = false);
    // Exactly size() bytes from the start, and nothing after them.
    bool readAll(std::vector<unsigned char>& out);
    // The n bytes from `offset` (within size()), whether on disk or still in the buffer.
    bool readRange(std::int64_t offset, std::size_t n, std::vector<unsigned char>& out);
    // Appends every byte of `from` at the end of this file, or none (false).
    bool appendFile(CheckedFile& from);
    // Gives the disk space of [offset, offset + n) back; the bytes there read as zeros after.
    void release(std::int64_t offset, std::int64_t n);
    // Flushes, then closes a file made by beside() and puts it at its name; false (the name keeps
    // what it had) when any step fails. Standard output is only flushed.
    bool commit();
    // commit() failed because something other than the file checked at first (a folder, a link,
    // a FIFO, another file) was put at the name meanwhile; it is left there.
    bool nameTaken() const { return nameTaken_; }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    CheckedFile(int fd, bool owned);
    bool appendSlow(const void* bytes, std::size_t n);
    bool writeOut(const unsigned char* bytes, std::size_t n, std::size_t& done);

    int fd_;
    bool owned_;  // closed by this record (not standard output)
    bool broken_ = false; // a cut failed: where the file ends is not known
    std::int64_t written_ = 0;
    std::size_t held_ = 0;
    std::unique_ptr<unsigned char[]> buffer_; // none while broken, or released
    int folder_ = -1; // beside(): the folder of the name, held from the start
    std::string tempName_, finalName_; // in it: the file as written, and where it goes
    int finalMode_ = -1;               // the permissions of the file it replaces
    bool unnamed_ = false;             // beside(): no name until commit() links it
    bool inPlace_ = false;             // beside(): the file at the name itself, written over
    bool cut_ = false;                 // in place: cut to nothing before the first byte
    bool replaces_ = false;            // a regular file was at the name when it was checked...
    dev_t finalDevice_ = 0;            // ...and this is it
    ino_t finalInode_ = 0;

    bool nameTaken_ = false;

    bool putAtName();
    bool keepSwapped();
    bool linkUnnamed(const std::string& at);
    bool linkAtName();
    bool nameAndClose();
    bool closeFile();
    bool copyFrom(int from, std::int64_t n);
    bool finishInPlace();
    void keepMode();
};

// Tests only: called by commit() between its last look at the name and the swap, with the held
// folder and the name in it, so a test can put something else there at that moment.
extern void (*beforeSwapForTests)(int folder, const char* name);

// Flushes what the caller printed to standard output: false when it could not be written.
bool flushStandardOutput();

// Writes `n` bytes to the file for `name` (through CheckedFile::beside). 0; 1 not opened (`why`
// says why); 2 something else was put at the name meanwhile, and stays; -1 not written (the name
// keeps what it had, unless it was written in place).
int saveWhole(const std::string& name, const void* bytes, std::size_t n, std::string* why = nullptr);

// Opens a caller's file (an image, a note, a font, the font map) for reading, as fopen would,
// but only when it is a regular file: a FIFO or a device in its place would hold the open, or the
// first read, for ever. Null with errno set otherwise (EISDIR for a folder, ENXIO for the rest).
std::FILE* openInputFile(const char* path, const char* mode = "rb");

} // namespace tpdf

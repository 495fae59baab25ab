/*
 * Grows a malloc'd byte buffer behind a C interface, keeping a NUL after its count bytes. Every
 * write goes through reserveStream, which checks the record and grows the buffer when count plus
 * the new bytes plus the NUL will not fit, then returns where to write. commitStream then advances
 * count and writes the NUL. A magic value marks records made by tpdf_openMemoryStream and is
 * cleared as they close, and sizes stay within int.
 */
#include "memory_stream.h"

#include "checked_file.h"
#include "errors.h"

#include <algorithm>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tpdf {

// Doubles below 64 KiB, then adds 64 KiB steps. Current 100 and needed 300 gives 200, then 400;
// current 0x10000 and needed 0x10001 gives 0x20000.
std::int64_t grownSize(std::int64_t current, std::int64_t needed) {
    if (needed > INT_MAX) return -1;
    std::int64_t size = current < 1 ? 1 : current;
    while (size < needed) size = size < 0x10000 ? size * 2 : size + 0x10000;
    return std::min<std::int64_t>(size, INT_MAX); // the last step may pass what an int counts
}

// A caller may fill the record by hand: its count must lie within its buffer, with room for the
// final NUL, or a write would land outside it.
bool streamRecordSound(const PdfMemStream* s) {
    return s && s->magic == TPDF_MEMSTREAM_MAGIC && s->buffer && s->count >= 0 &&
           s->count < s->bufSize;
}

bool streamIsSound(PdfMemStream* s) {
    if (!s) return false;
    if (streamRecordSound(s)) return true;
    const auto address = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(s));
    tpdf_GlobalError(3, kModule, "Corrupted memory stream: 0x%lx (%lu)", address, address);
    return false;
}

unsigned char* reserveStream(PdfMemStream* s, int extra) {
    if (!streamIsSound(s) || extra < 0) return nullptr;
    // Summed in 64 bits so it cannot overflow. With count INT_MAX - 1 and extra 1, needed is
    // INT_MAX + 1, and grownSize refuses it.
    const std::int64_t needed = std::int64_t{s->count} + extra + 1;
    if (needed > s->bufSize) {
        const std::int64_t size = grownSize(s->bufSize, needed);
        if (size < 0) { // more than an int counts: too large, which is no memory failure
            tpdf_GlobalError(2, kModule, "A memory stream cannot hold more than %d bytes", INT_MAX - 1);
            return nullptr;
        }
        // On failure realloc leaves the old buffer in place, so the stream stays as it was.
        void* grown = std::realloc(s->buffer, static_cast<std::size_t>(size));
        if (!grown) {
            reportNoMemory();
            return nullptr;
        }
        s->buffer = static_cast<unsigned char*>(grown);
        s->bufSize = static_cast<int>(size);
    }
    return s->buffer + s->count;
}

// No checks: it needs a successful reserveStream of at least filled bytes just before.
void commitStream(PdfMemStream* s, int filled) {
    s->count += filled;
    s->buffer[s->count] = 0;
}

} // namespace tpdf

using namespace tpdf;

extern "C" {

PdfMemStream* tpdf_openMemoryStream(void) {
    auto* s = static_cast<PdfMemStream*>(std::malloc(sizeof(PdfMemStream)));
    // kInitialStreamSize must be at least 1 for the NUL written below.
    auto* buffer = static_cast<unsigned char*>(std::malloc(kInitialStreamSize));
    // Frees whichever allocation succeeded; free of a null pointer does nothing.
    if (!s || !buffer) {
        std::free(s);
        std::free(buffer);
        reportNoMemory();
        return nullptr;
    }
    buffer[0] = 0;
    *s = PdfMemStream{TPDF_MEMSTREAM_MAGIC, buffer, 0, kInitialStreamSize};
    return s;
}

int tpdf_writeToMemoryStream(PdfMemStream* s, const void* bytes, int length) {
    // A zero length with null bytes is accepted and still checks the stream.
    if (length < 0 || (length > 0 && !bytes)) return -1;
    unsigned char* place = reserveStream(s, length);
    if (!place) return -1;
    if (length) std::memcpy(place, bytes, static_cast<std::size_t>(length));
    commitStream(s, length);
    return 0;
}

int tpdf_memPutc(int c, PdfMemStream* s) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Returns 1 on success, -1 on failure.
    return tpdf_writeToMemoryStream(s, &byte, 1) == 0 ? 1 : -1;
}

int tpdf_memPuts(const char* text, PdfMemStream* s) {
    if (!text) return -1;
    const std::size_t n = std::strlen(text);
    // strlen's size_t may exceed what an int length can carry.
    if (n > INT_MAX) return -1;
    return tpdf_writeToMemoryStream(s, text, static_cast<int>(n)) == 0 ? static_cast<int>(n) : -1;
}

void tpdf_getMemoryBuffer(PdfMemStream* s, unsigned char** buffer, int* count, int* bufSize) {
    const bool sound = streamIsSound(s);
    // Each out-pointer is optional; an unsound stream yields null and zeros.
    if (buffer) *buffer = sound ? s->buffer : nullptr;
    if (count) *count = sound ? s->count : 0;
    if (bufSize) *bufSize = sound ? s->bufSize : 0;
}

void tpdf_clearMemoryStream(PdfMemStream* s) {
    if (!streamIsSound(s)) return;
    // The buffer is kept, so its capacity stays.
    s->count = 0;
    s->buffer[0] = 0;
}

void tpdf_closeMemoryStream(PdfMemStream* s) {
    if (!s) return;
    // A stream with a bad magic is not ours to free; one with a bad count still is.
    if (s->magic != TPDF_MEMSTREAM_MAGIC) {
        // Called only for its error report.
        streamIsSound(s);
        return;
    }
    std::free(s->buffer);
    s->magic = 0;
    std::free(s);
}

int tpdf_saveMemoryStreamToFile(PdfMemStream* s, const char* fileName) {
    if (!streamIsSound(s) || !fileName) return -1;
    // Refused or written where "wb" would refuse or write; put there whole where the folder
    // allows it.
    std::string why;
    // saveWhole returns 1 when the file cannot be opened, -1 when writing fails, 2 when something
    // else took the name; only 0 counts as success.
    const int rc = saveWhole(fileName, s->buffer, static_cast<std::size_t>(s->count), &why);
    if (rc == 1) {
        std::printf("Cannot open output file: %s\n", fileName);
        flushStandardOutput();
        tpdf_GlobalError(2, kModule, "Cannot open output file: %s: %s", fileName, why.c_str());
    }
    if (rc == -1) tpdf_GlobalError(2, kModule, "Cannot write output file: %s", fileName);
    if (rc == 2)
        tpdf_GlobalError(2, kModule, "Cannot write output file: %s: something else was put at the name, and is left there",
                         fileName);
    return rc == 0 ? 0 : -1;
}

int tpdf_checkMemoryStream(const char* module, PdfMemStream* s) {
    // Unlike streamIsSound, this reports under the caller's module with every field, and takes a
    // null stream.
    if (streamRecordSound(s)) return 0;
    const auto address = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(s));
    tpdf_GlobalError(3, module, "stream=%lu, magic= %lu, buffer= %lu, count= %d, bufSize=%d",
                     address, s ? static_cast<unsigned long>(s->magic) : 0UL,
                     s ? static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(s->buffer)) : 0UL,
                     s ? s->count : 0, s ? s->bufSize : 0);
    return -1;
}

} // extern "C"

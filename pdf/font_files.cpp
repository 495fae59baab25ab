// External Type 1 fonts: the font map, the metric (PFM) and outline (PFB) readers and loading.
// Every reader stays within the bytes it read: a short, damaged or oversized file fails the
// load with its code and leaves nothing behind.
#include "doc_record.h"
#include "checked_file.h"
#include "errors.h"
#include "record_checks.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

using namespace tpdf;

namespace {

// Every path this file builds must fit in 1024 bytes with its terminating NUL. placePath and the
// place lambda in _tpdf_loadExternalFont return false when snprintf reports a longer result.
constexpr int kPathSize = 1024;
// readPfbSection refuses a section whose declared length would take the stream past this many
// bytes, counting what the earlier sections already put there.
constexpr long kMaxOutline = 64L * 1024 * 1024; // no Type 1 font comes near this

// The deleter lets File close its handle on every return path. A null handle from a failed open is
// never passed to it.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads little-endian whatever the host order is: the bytes 0x34, 0x12 give 0x1234.
unsigned le16(const unsigned char* p) { return p[0] | (unsigned{p[1]} << 8); }
unsigned long le32(const unsigned char* p) {
    return p[0] | (static_cast<unsigned long>(p[1]) << 8) | (static_cast<unsigned long>(p[2]) << 16) |
           (static_cast<unsigned long>(p[3]) << 24);
}

// Rewinds after measuring, so reading starts at the beginning. A failed seek gives -1, and so does
// a failed ftell.
long fileLength(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(f);
    std::rewind(f);
    return size;
}

// Reads exactly n bytes at offset; false when the file does not hold them.
bool readAt(std::FILE* f, long size, unsigned long offset, unsigned char* out, std::size_t n) {
    // Checks the offset before the remaining room, so offset + n is never computed and cannot
    // wrap. With a size of 100 and an offset of 90, n = 20 fails because only 10 bytes remain.
    if (offset > static_cast<unsigned long>(size) || n > static_cast<unsigned long>(size) - offset)
        return false;
    return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// Calls f(offset, field) for every field of the header, in file order.
template <class F> void eachHeaderField(PdfPfmHeader& h, F f) {
    f(0, h.version);
    f(2, h.size);
    f(66, h.type);
    f(68, h.points);
    f(70, h.vertRes);
    f(72, h.horizRes);
    f(74, h.ascent);
    f(76, h.internalLeading);
    f(78, h.externalLeading);
    f(80, h.italic);
    f(81, h.underline);
    f(82, h.strikeOut);
    f(83, h.weight);
    f(85, h.charSet);
    f(86, h.pixWidth);
    f(88, h.pixHeight);
    f(90, h.pitchAndFamily);
    f(91, h.avgWidth);
    f(93, h.maxWidth);
    f(95, h.firstChar);
    f(96, h.lastChar);
    f(97, h.defaultChar);
    f(98, h.breakChar);
    f(99, h.widthBytes);
    f(101, h.device);
    f(105, h.face);
    f(109, h.bitsPointer);
    f(113, h.bitsOffset);
    f(117, h.sizeFields);
    f(119, h.extMetricsOffset);
    f(123, h.extentTable);
    f(127, h.originTable);
    f(131, h.pairKernTable);
    f(135, h.trackKernTable);
    f(139, h.driverInfo);
}

// Eighteen consecutive 16-bit fields, so field i sits at byte offset 2 * i (0 to 34).
template <class F> void eachExtField(PdfPfmExtMetrics& m, F f) {
    uint16_t* fields[18] = {&m.size, &m.pointSize, &m.orientation, &m.masterHeight, &m.minScale,
                            &m.maxScale, &m.masterUnits, &m.capHeight, &m.xHeight,
                            &m.lowerCaseAscent, &m.lowerCaseDescent, &m.slant, &m.superScript,
                            &m.subScript, &m.superScriptSize, &m.subScriptSize,
                            &m.underlineOffset, &m.underlineWidth};
    for (int i = 0; i < 18; ++i) f(2 * i, *fields[i]);
}

// Overloads picked by field type inside the generic lambda: a single byte has no order to swap.
void swapField(uint8_t&) {}
void swapField(uint16_t& v) { v = tpdf_swap16(v); }
void swapField(uint32_t& v) { v = tpdf_swap32(v); }

int refusePfm(const char* path) {
    // Reports the refusal, then returns 2, the code ReadPFM gives for a file that is not a usable
    // PFM.
    tpdf_GlobalError(1, kModule, "ReadPFM - Not a valid Type1 PFM file:  %s", path);
    return 2;
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The value of the next "(...)" from *p into out (at most size - 1 characters); false when
// there is none, it is empty, unclosed or too long.
bool parenthesised(const char*& p, char* out, std::size_t size) {
    // The value ends at the first ')' after the '(', so it cannot hold a ')' itself. With p at
    // "(abc) (def)", one call gives "abc" and leaves p after the first ')', and the next call
    // gives "def".
    const char* open = std::strchr(p, '(');
    if (!open) return false;
    const char* close = std::strchr(open + 1, ')');
    // The length must stay below size to leave room for the NUL; an empty "()" also counts as a
    // failure.
    if (!close || close == open + 1 || static_cast<std::size_t>(close - open - 1) >= size) return false;
    std::memcpy(out, open + 1, static_cast<std::size_t>(close - open - 1));
    out[close - open - 1] = '\0';
    p = close + 1;
    return true;
}

// State gathered while the map is scanned. Scanning stops at the requested font's line, so only
// directives above that line affect its paths.
struct FontMap {
    bool hasFolders = false;
    char metricFolder[kPathSize] = {};
    char outlineFolder[kPathSize] = {};
    std::vector<std::string> prefixes;
};

// A listed path as it is to be opened: under the map's folder unless it is absolute.
bool placePath(const FontMap& map, const char* folder, const char* path, char* out) {
    // A path stays as listed when the map named no folders, listed no prefixes, or the path starts
    // with one of the prefixes. Otherwise the folder is put in front: "a.pfm" under folder "m"
    // becomes "m/a.pfm".
    bool unchanged = !map.hasFolders || map.prefixes.empty();
    for (const std::string& prefix : map.prefixes)
        if (startsWith(path, prefix.c_str())) unchanged = true;
    const int n = unchanged ? std::snprintf(out, kPathSize, "%s", path)
                            : std::snprintf(out, kPathSize, "%s/%s", folder, path);
    return n >= 0 && n < kPathSize;
}

// Returns -1 when the line is done with and scanning should go on, 0 when this is the font's line
// and both paths are filled, and 2 for a syntax error.
int fontMapLine(FontMap& map, const char* line, const char* name, char* metric, char* outline) {
    if (line[0] == '#' || line[0] == '%' || std::strlen(line) < 3) return -1;
    const char* p = line;
    // Both folders must be given; a directive with only one is a syntax error.
    if (startsWith(line, "$Font_Directories")) {
        if (!parenthesised(p, map.metricFolder, kPathSize) ||
            !parenthesised(p, map.outlineFolder, kPathSize))
            return 2;
        map.hasFolders = true;
        return -1;
    }
    if (startsWith(line, "$Abs_Path_Prefix")) {
        char value[kPathSize];
        // Keeps at most 10 prefixes and silently drops any longer than 7 characters. A malformed
        // or empty parenthesised value ends the directive without an error.
        while (map.prefixes.size() < 10 && std::strchr(p, '(')) {
            if (!parenthesised(p, value, sizeof value)) break;
            if (std::strlen(value) <= 7) map.prefixes.emplace_back(value);
        }
        return -1;
    }
    // Any other '$' directive is ignored.
    if (line[0] == '$') return -1;
    // The whole first word is the font's name: one that only begins with the name is another.
    std::size_t n = 0;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    while (p[n] && !std::isspace(static_cast<unsigned char>(p[n]))) ++n;
    // The word's length is compared first, so the name "Times" does not match a line for
    // "Times-Bold".
    if (n != std::strlen(name) || std::strncmp(p, name, n) != 0) return -1;
    p += n;
    char metricValue[kPathSize], outlineValue[kPathSize];
    if (!parenthesised(p, metricValue, sizeof metricValue) ||
        !parenthesised(p, outlineValue, sizeof outlineValue))
        return 2;
    // Either resulting path being too long for kPathSize is reported as a syntax error.
    if (!placePath(map, map.metricFolder, metricValue, metric) ||
        !placePath(map, map.outlineFolder, outlineValue, outline))
        return 2;
    return 0;
}

// Clears the descriptor, the character range and the widths so that a failed read leaves no values
// from an earlier attempt.
void resetMetrics(PdfFont* font, PdfFontDescriptor* descriptor) {
    std::memset(descriptor, 0, sizeof *descriptor);
    font->firstChar = font->lastChar = 0;
    std::memset(font->widths, 0, sizeof font->widths);
}

// One section of an outline file appended to the stream; 0 or the section's failure code.
int readPfbSection(std::FILE* f, const char* path, int section, PdfMemStream* stream, long& length) {
    // Sections 1 and 3 must carry segment type 1 and section 2 type 2.
    const int expected = section == 2 ? 2 : 1;
    // A missing file (1), bad magic (2) or wrong type (3) is returned as it stands. Only a
    // cut-short length field (4) is turned into a short section, so it gets this section's own
    // code.
    if (const int rc = tpdf_readPfbSectionHeader(f, path, section, expected, &length); rc != 0) {
        if (rc != 4) return rc;
        length = -1; // header cut short: reported as a short section below
    }
    // The size limit counts the bytes of earlier sections, so the three sections together stay
    // under kMaxOutline.
    const int start = stream->count;
    long got = 0;
    if (length >= 0 && length <= kMaxOutline - start) {
        unsigned char chunk[16384];
        // A negative or refused length skips reading, leaving got at 0 and sending the section to
        // the failure path.
        while (got < length) {
            const std::size_t want = static_cast<std::size_t>(std::min<long>(length - got, sizeof chunk));
            const std::size_t n = std::fread(chunk, 1, want, f);
            // A zero read means end of file or an error; the shortfall is caught by the comparison
            // below.
            if (n == 0) break;
            // The text sections have each CR byte turned into LF; the binary section is copied as
            // it is.
            if (section != 2) tpdf_crToLf(chunk, static_cast<long>(n));
            // The cast is in range because n never exceeds the 16384-byte chunk.
            if (tpdf_writeToMemoryStream(stream, chunk, static_cast<int>(n)) != 0) break;
            got += static_cast<long>(n);
        }
    }
    if (length >= 0 && got == length) return 0;
    if (section == 1) tpdf_GlobalError(1, kModule, "ReadPFB - ASCII section-1 read error: %s", path);
    if (section == 2) tpdf_GlobalError(1, kModule, "ReadPFB - BINARY section-2 read error: %s", path);
    if (section == 3)
        tpdf_GlobalError(1, kModule, "ReadPFB - ASCII section-3 read error: %s, %d", path,
                         static_cast<int>(got));
    // The failure codes are 4, 5 and 6 for sections 1, 2 and 3.
    return 3 + section;
}

// Resets before every attempt, so a failed try leaves zeroed metrics rather than partial ones.
bool tryMetric(const char* path, PdfFont* font, PdfFontDescriptor* descriptor) {
    resetMetrics(font, descriptor);
    return ReadPFM(path, font, descriptor) == 0;
}

} // namespace

extern "C" {

// Swaps the two bytes: 0x1234 becomes 0x3412.
uint16_t tpdf_swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

uint32_t tpdf_swap32(uint32_t v) {
    // Reverses the four bytes: 0x12345678 becomes 0x78563412.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

size_t tpdf_readPfmHeader(FILE* file, PdfPfmHeader* header) {
    if (!recordGiven(nullptr, "tpdf_readPfmHeader", file) || !recordGiven(nullptr, "tpdf_readPfmHeader", header))
        return 0;
    *header = PdfPfmHeader{};
    unsigned char bytes[TPDF_PFM_HEADER_SIZE] = {};
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, file);
    std::memcpy(header->copyright, bytes + 6, sizeof header->copyright);
    eachHeaderField(*header, [&](std::size_t offset, auto& field) {
        if (offset + sizeof field <= n) std::memcpy(&field, bytes + offset, sizeof field);
    });
    return n;
}

// Reads field by field and stops at the first short read, leaving later fields zero. The result is
// 2 times the number of fields filled, so only a whole record equals TPDF_PFM_EXT_METRICS_SIZE.
size_t tpdf_readPfmExtMetrics(FILE* file, PdfPfmExtMetrics* metrics) {
    if (!recordGiven(nullptr, "tpdf_readPfmExtMetrics", file) ||
        !recordGiven(nullptr, "tpdf_readPfmExtMetrics", metrics))
        return 0;
    *metrics = PdfPfmExtMetrics{};
    std::size_t n = 0;
    bool whole = true;
    eachExtField(*metrics, [&](std::size_t, uint16_t& field) {
        unsigned char bytes[2];
        whole = whole && std::fread(bytes, 1, 2, file) == 2;
        if (!whole) return;
        std::memcpy(&field, bytes, 2);
        n += 2;
    });
    return n;
}

void tpdf_swapPfmHeader(PdfPfmHeader* header) {
    // ReadPFM calls the two swap functions only on big-endian hosts, turning the file's
    // little-endian fields into host order.
    if (header) eachHeaderField(*header, [](std::size_t, auto& field) { swapField(field); });
}

void tpdf_swapPfmExtMetrics(PdfPfmExtMetrics* metrics) {
    if (metrics) eachExtField(*metrics, [](std::size_t, uint16_t& field) { swapField(field); });
}

// A null pointer or a non-positive length changes nothing.
void tpdf_crToLf(unsigned char* bytes, long length) {
    for (long i = 0; bytes && i < length; ++i)
        if (bytes[i] == 13) bytes[i] = 10;
}

void tpdf_freeFontInfo(PdfFontInfo* info) {
    if (!info) return;
    tpdf_closeMemoryStream(info->outline);
    // Clearing the pointer stops the info from still naming the closed stream.
    info->outline = nullptr;
}

// Returns 0 with *length set, 1 for a missing file, 2 for a first byte other than 128, 3 for an
// unexpected segment type, and 4 when the 4-byte length is cut short. End of file on the first
// byte is reported as a bad magic of -1.
int tpdf_readPfbSectionHeader(FILE* file, const char* path, int section, int expectedType,
                              long* length) {
    if (!recordGiven(nullptr, "tpdf_readPfbSectionHeader", file)) return 1;
    if (!path) path = "(no name)";
    const int magic = std::fgetc(file);
    if (magic != 128) {
        tpdf_GlobalError(1, kModule, "ReadPFB - Bad magic number: %d (128 expected) in section %d of file %s",
                         magic, section, path);
        return 2;
    }
    const int type = std::fgetc(file);
    if (type != expectedType) {
        tpdf_GlobalError(1, kModule, "ReadPFB - Unexpected type: %d (%d expected) in section %d of file %s",
                         type, expectedType, section, path);
        return 3;
    }
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4) return 4;
    // The length field is little-endian and is stored only when a pointer is given.
    if (length) *length = static_cast<long>(le32(bytes));
    return 0;
}

// Reads the three segments in order into one memory stream and records each section's length. On
// any failure the stream is closed, all lengths are zeroed and outline stays null.
int ReadPFB(const char* path, PdfFontInfo* info) {
    if (!path || !info) return 1;
    // Cleared first, so no failure path leaves an earlier stream in place.
    info->outline = nullptr;
    File f(openInputFile(path));
    if (!f) {
        tpdf_GlobalError(1, kModule, "ReadPFB - Unable to open PFB file: %s", path);
        return 1;
    }
    PdfMemStream* stream = tpdf_openMemoryStream();
    // The early return still closes the file through File.
    if (!stream) return 1;
    long* lengths[3] = {&info->length1, &info->length2, &info->length3};
    for (int section = 1; section <= 3; ++section) {
        long length = 0;
        if (const int rc = readPfbSection(f.get(), path, section, stream, length); rc != 0) {
            tpdf_closeMemoryStream(stream);
            info->length = info->length1 = info->length2 = info->length3 = 0;
            return rc;
        }
        *lengths[section - 1] = length;
    }
    info->outline = stream;
    info->length = stream->count;
    return 0;
}

int ReadPFM(const char* path, PdfFont* font, PdfFontDescriptor* descriptor) {
    if (!path || !font || !descriptor) return 1;
    File f(openInputFile(path));
    if (!f) return 1;
    const long size = fileLength(f.get());
    PdfPfmHeader h{};
    // The header must be read whole: a file shorter than the header is refused before any field is
    // used.
    if (size < 0 || tpdf_readPfmHeader(f.get(), &h) != TPDF_PFM_HEADER_SIZE) return refusePfm(path);
    if (tpdf_isBigEndian()) tpdf_swapPfmHeader(&h);
    // Reinterpreted as signed 16-bit, so a stored 0xFFF6 gives an ascent of -10.
    const int ascent = static_cast<int16_t>(h.ascent);
    const int pitchAndFamily = h.pitchAndFamily;
    const unsigned avgWidth = h.avgWidth, maxWidth = h.maxWidth;
    const int first = h.firstChar, last = h.lastChar;
    const unsigned long extMetrics = h.extMetricsOffset, extentTable = h.extentTable;
    const unsigned long driverInfo = h.driverInfo;
    // Refuses the header only when all four conditions hold at once.
    if (h.size != 0 && h.sizeFields != 30 && driverInfo > 75 && driverInfo < 512)
        return refusePfm(path);
    PdfPfmExtMetrics m{};
    // Also refuses a reversed character range, an extended-metrics offset past the end of the
    // file, and an incomplete extended-metrics record.
    if (last < first || extMetrics > static_cast<unsigned long>(size) ||
        std::fseek(f.get(), static_cast<long>(extMetrics), SEEK_SET) != 0 ||
        tpdf_readPfmExtMetrics(f.get(), &m) != TPDF_PFM_EXT_METRICS_SIZE)
        return refusePfm(path);
    if (tpdf_isBigEndian()) tpdf_swapPfmExtMetrics(&m);
    const int capHeight = static_cast<int16_t>(m.capHeight);
    const int xHeight = static_cast<int16_t>(m.xHeight);
    // Stored as a positive distance below the baseline; a descriptor's Descent is negative.
    const int lowerDescent = static_cast<int>(m.lowerCaseDescent & 0x7FFF);
    const int slant = static_cast<int16_t>(m.slant);

    unsigned char info[257] = {};
    // The driver-info offset must lie inside the file.
    if (driverInfo >= static_cast<unsigned long>(size)) return refusePfm(path);
    // Reads up to 256 bytes, fewer when the file ends sooner. The 257th byte stays zero.
    const std::size_t infoBytes = std::min<std::size_t>(256, static_cast<std::size_t>(size) - driverInfo);
    if (!readAt(f.get(), size, driverInfo, info, infoBytes)) return refusePfm(path);
    // The name holds at most 63 characters and stays NUL-terminated because the array starts
    // zeroed.
    char name[64] = {};
    std::size_t at = 0, n = 0;
    while (at < infoBytes && std::isspace(info[at])) ++at;
    // A PDF name takes only visible characters.
    while (at < infoBytes && info[at] > 32 && info[at] < 127 && n < sizeof name - 1)
        name[n++] = static_cast<char>(info[at++]);
    // A driver-info block with no visible characters after its leading spaces gives no name and is
    // refused.
    if (n == 0) return refusePfm(path);

    // Counts as fixed pitch when bit 0 of the pitch-and-family byte is clear or the average and
    // maximum widths are equal.
    const bool fixedPitch = (pitchAndFamily & 1) == 0 || avgWidth == maxWidth;
    std::memcpy(descriptor->fontName, name, sizeof name);
    descriptor->ascent = ascent;
    descriptor->capHeight = capHeight;
    descriptor->descent = -lowerDescent;
    descriptor->flags = 6;
    // The box is estimated from the metrics. For a proportional font with a descent of 200, a
    // maximum width of 1000 and an ascent of 700, it is [-100, -205, 1010, 705].
    descriptor->fontBBox[0] = fixedPitch ? -20 : -100;
    descriptor->fontBBox[1] = -(lowerDescent + 5);
    descriptor->fontBBox[2] = static_cast<int>(maxWidth) + 10;
    descriptor->fontBBox[3] = ascent + 5;
    // The stored slant is scaled by 0.1: a stored -120 gives -12.
    descriptor->italicAngle = static_cast<float>(slant * 0.1);
    descriptor->stemV = 80;
    descriptor->xHeight = xHeight;

    font->firstChar = first;
    font->lastChar = last;
    font->type = 2;
    std::memset(font->widths, 0, sizeof font->widths);
    // The 512-byte extents buffer holds two bytes for each of up to 256 characters.
    const std::size_t count = static_cast<std::size_t>(last - first + 1);
    // These two codes are returned without a message. Code 3 means the extent table's offset is
    // outside the file or could not be read. Code 4 means the file ends inside the table.
    if (extentTable > static_cast<unsigned long>(size)) return 3;
    unsigned char extents[512];
    const std::size_t available = std::min<std::size_t>(count * 2, static_cast<std::size_t>(size) - extentTable);
    if (!readAt(f.get(), size, extentTable, extents, available)) return 3;
    if (available < count * 2) return 4;
    // Each width lands at its character code, first + i, with the top bit of the stored value
    // dropped.
    for (std::size_t i = 0; i < count; ++i)
        font->widths[static_cast<std::size_t>(first) + i] = static_cast<short>(le16(extents + 2 * i) & 0x7FFF);
    return 0;
}

// Returns 0 with both paths filled, 1 when an argument is null or the map cannot be opened, 2 for
// a syntax error, an over-long line or too many lines, and -1 when the font is not listed.
int tpdf_readFontMap(PdfDoc* doc, const char* name, char* metricPath, char* outlinePath) {
    if (!doc || !name || !metricPath || !outlinePath) return 1;
    File f(openInputFile(doc->fontMapFile, "r"));
    if (!f) return 1;
    FontMap map;
    char line[2098];
    // A device or a pipe named as the map may never end: no real map comes near this.
    constexpr long kMaxMapLines = 10000;
    for (long lines = 0; std::fgets(line, sizeof line, f.get()); ++lines) {
        if (lines == kMaxMapLines) return 2;
        // A line longer than the buffer would go on as a line of its own.
        if (!std::strchr(line, '\n') && !std::feof(f.get())) return 2;
        const int rc = fontMapLine(map, line, name, metricPath, outlinePath);
        // Stops at the first line that either matches the font or is malformed.
        if (rc >= 0) return rc;
    }
    return -1;
}

void tpdf_setFontMapFile(PdfDoc* doc, const char* name) {
    // The map's name is kept to at most 1023 characters.
    if (doc && name) keepName(doc, "tpdf_setFontMapFile", doc->fontMapFile, 1023, name);
}

// Both folders, or neither: one of them refused would pair the other with a folder not meant.
void tpdf_setFontDirectories(PdfDoc* doc, const char* metricFolder, const char* outlineFolder) {
    if (!doc) return;
    // Both names are checked in local copies first, so neither folder changes unless each one
    // given was accepted.
    char metric[sizeof doc->metricFolder], outline[sizeof doc->outlineFolder];
    static const char* const kCall = "tpdf_setFontDirectories";
    if ((metricFolder && !keepName(doc, kCall, metric, 1020, metricFolder)) ||
        (outlineFolder && !keepName(doc, kCall, outline, 1020, outlineFolder)))
        return;
    if (metricFolder) copyBounded(doc->metricFolder, metric, 1020);
    if (outlineFolder) copyBounded(doc->outlineFolder, outline, 1020);
}

// Looks for name.pfm in the current directory first, then in the document's metric folder, then
// through the font map. The outline path is taken from the same place as the metric file that
// worked, and the outline is read only after a metric file has been read.
int _tpdf_loadExternalFont(PdfDoc* doc, const char* name, PdfFont* font,
                           PdfFontDescriptor* descriptor, PdfFontInfo* info) {
    if (!doc || !name || !font || !descriptor || !info) return 1;
    char metric[kPathSize], outline[kPathSize];
    const auto place = [](char* out, const char* folder, const char* file, const char* ext) {
        const int n = folder ? std::snprintf(out, kPathSize, "%s/%s.%s", folder, file, ext)
                             : std::snprintf(out, kPathSize, "%s.%s", file, ext);
        return n >= 0 && n < kPathSize;
    };
    if (place(metric, nullptr, name, "pfm") && tryMetric(metric, font, descriptor)) {
        // The outline path is as long as the metric path just built, so it fits whenever that one
        // did.
        place(outline, nullptr, name, "pfb");
    } else if (place(metric, doc->metricFolder, name, "pfm") && tryMetric(metric, font, descriptor) &&
               place(outline, doc->outlineFolder, name, "pfb")) {
    } else {
        // Each map failure is reported here, and its code is returned unchanged.
        const int rc = tpdf_readFontMap(doc, name, metric, outline);
        if (rc == -1) tpdf_Error(doc, 1, kModule, "_tpdf_loadExternalFont() Font not found: %s", name);
        if (rc == 1)
            tpdf_Error(doc, 1, kModule, "_tpdf_loadExternalFont() Fontmap file not found: %s", doc->fontMapFile);
        if (rc == 2)
            tpdf_Error(doc, 1, kModule, "_tpdf_loadExternalFont() Syntax error in fontmap file: %s",
                       doc->fontMapFile);
        if (rc != 0) return rc;
        // The map's metric file gets a fresh reset, because the earlier attempts may have left
        // zeroed or partial values.
        resetMetrics(font, descriptor);
        if (const int pfm = ReadPFM(metric, font, descriptor); pfm != 0) {
            tpdf_Error(doc, 1, kModule, "_tpdf_loadExternalFont() Fontmap file %s or PFM file %s for %s is invalid.",
                       doc->fontMapFile, metric, name);
            return pfm;
        }
    }
    // The descriptor points at the outline info only when the outline was read in full.
    if (const int rc = ReadPFB(outline, info); rc != 0) return rc;
    descriptor->fontFile = info;
    return 0;
}

} // extern "C"

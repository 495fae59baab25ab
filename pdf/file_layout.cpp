// The file layout: numbering, the objects in order, the cross-reference table and trailer.
#include "compression.h"
#include "checked_file.h"
#include "doc_record.h"
#include "document.h"
#include "errors.h"
#include "memory_stream.h"
#include "output.h"
#include "pdf_string.h"
#include "record_checks.h"
#include "font_metrics.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <climits>
#include <ctime>
#include <new>
#include <sys/stat.h>

using namespace tpdf;

namespace {

// A file-mode page's content: in its own file while it has one, else in the document's finished
// content, whose disk space is given back as it is read (everything before it too, when the
// pages are read in the order they were finalised).
bool readPageContent(PdfDoc* doc, PdfPage& page, std::vector<unsigned char>& bytes) {
    // A page with its own temporary file is read whole, and only if its size fits the int lengths
    // used when the stream is written.
    if (page.tempFile) return page.tempFile->size() <= INT_MAX && page.tempFile->readAll(bytes);
    // A negative finishedAt means the page has no stored content, so it succeeds with bytes left
    // empty.
    if (page.finishedAt < 0) return true;
    CheckedFile* finished = doc->finishedContent.get();
    // Reading needs the finished content file and a length that fits an int; the caller reports
    // any failure here as an unreadable temporary file.
    if (!finished || page.finishedLength > INT_MAX ||
        !finished->readRange(page.finishedAt, static_cast<std::size_t>(page.finishedLength), bytes))
        return false;
    const std::int64_t end = page.finishedAt + page.finishedLength;
    // Pages read out of order give back only their own range; the released frontier does not move.
    if (page.finishedAt != doc->finishedReleased) {
        finished->release(page.finishedAt, page.finishedLength);
        return true;
    }
    constexpr std::int64_t kBlock = 4096; // the block it begins in holds only what was read
    // When this page starts exactly at the released frontier, release begins at the frontier's
    // block boundary, so the partly used block is freed along with it. For example, with
    // finishedReleased 5000 and a page of 3000 bytes at 5000, bytes 4096 to 8000 are released and
    // the frontier moves to 8000.
    const std::int64_t from = doc->finishedReleased / kBlock * kBlock;
    finished->release(from, end - from);
    doc->finishedReleased = end;
    return true;
}

// Object numbers 1 to 4 are fixed; numberObjects hands out numbers from 5 upward.
constexpr int kCatalog = 1;
constexpr int kOutlinesRoot = 2;
constexpr int kPages = 3;
constexpr int kProcSet = 4;

// A comment line of bytes above 127 tells transfer programs the file is binary.
constexpr const char* kBinaryMarker = "%\xE2\xE3\xCF\xD3";

// Both tables are indexed with the value masked by 3 (and nonFullScreenPageMode clamped to 0..2),
// so no index leaves them.
constexpr const char* kPageModes[4] = {"UseNone", "UseOutlines", "UseThumbs", "FullScreen"};
constexpr const char* kPageLayouts[4] = {"SinglePage", "OneColumn", "TwoColumnLeft",
                                         "TwoColumnRight"};

// The offset is recorded only for a number that has a slot in the table. Any other number is still
// written, but no xref entry points to it.
int beginObject(PdfDoc* doc, int number) {
    if (number > 0 && static_cast<std::size_t>(number) < doc->objectOffsets.size())
        doc->objectOffsets[static_cast<std::size_t>(number)] = doc->byteOffset;
    return writeLine(doc, "%d 0 obj\n", number);
}

// Returns the byte offset just past "endobj", or -1 when writing failed.
int endObject(PdfDoc* doc) {
    return writeLine(doc, "endobj\n") == 0 ? doc->byteOffset : -1;
}

// Writes the raw bytes and closes the stream; returns -1 when the bytes could not be written, else
// writeLine's result.
int writeStreamBody(PdfDoc* doc, const unsigned char* bytes, int length) {
    if (writeOutput(doc, bytes, length) != 0) return -1;
    return writeLine(doc, "\nendstream\n");
}

// Counts pages 1..highestPage whose pageNumber is not negative; this becomes the /Count of the
// pages tree.
int pageCount(const PdfDoc* doc) {
    int n = 0;
    for (int i = 1; i <= doc->highestPage; ++i)
        if (doc->pages[static_cast<std::size_t>(i)].pageNumber >= 0) ++n;
    return n;
}

// Gives every object its number; returns the object count + 1 (the next free number).
int numberObjects(PdfDoc* doc) {
    // Numbering follows the order writeAllObjects writes in. Each used page takes a page and a
    // contents number, each font one number, and a descriptor that is still unnumbered takes one
    // more, plus its CID font (type 3) or font file (type 2). Then come images, annotations and
    // outline items, and the Info object last. For example, two pages and one type 1 font with a
    // descriptor give pages 5,6 and 7,8, font 9, descriptor 10, Info 11, and a return of 12.
    int counter = 5;
    // The fifth slot, for the Info object, is filled once everything else has a number.
    doc->fixedObjects = {kCatalog, kOutlinesRoot, kPages, kProcSet, 0};
    doc->kids.clear();
    for (int n = 1; n <= doc->highestPage; ++n) {
        PdfPage* page = findUsedPage(doc, n);
        if (!page) continue;
        page->pageObject = counter++;
        doc->kids.push_back(page->pageObject);
        page->parentObject = kPages;
        page->contentsObject = counter++;
        // Each page is finalised only after its own numbers are set.
        tpdf_finalizePage(doc, n);
    }
    for (PdfFont& font : doc->fonts) {
        font.objectNumber = counter++;
        // A descriptor that already has a number is shared with an earlier font, so it and its
        // dependants are not numbered again.
        if (font.type == 0 || !font.descriptor || font.descriptor->objectNumber != 0) continue;
        font.descriptor->objectNumber = counter++;
        if (font.type == 3 && font.cid.objectNumber == 0) font.cid.objectNumber = counter++;
        PdfFontInfo* file = font.descriptor->fontFile;
        if (font.type == 2 && file && file->objectNumber == 0) file->objectNumber = counter++;
    }
    for (PdfImage& image : doc->images) image.objectNumber = counter++;
    for (PdfAnnot& annot : doc->annots) annot.objectNumber = counter++;
    tpdf_numberOutlines(&counter, doc->firstOutline, doc->lastOutline);
    doc->fixedObjects[4] = counter++;
    return counter;
}

// Room for the whole file up front, so it grows once rather than in many steps.
std::int64_t estimateSize(const PdfDoc* doc, int count) {
    // Starts from 4096 bytes plus 20 per object, the size of one xref entry. Each page adds 512
    // bytes, 64 per font or image resource and its content bytes; each image adds 512 plus its
    // file size; each font adds 256. Pages with a negative pageNumber are skipped.
    std::int64_t size = 4096 + std::int64_t{count} * 20;
    for (const PdfPage& page : doc->pages) {
        if (page.pageNumber < 0) continue;
        size += 512 + 64 * std::int64_t(page.fontList.size() + page.imageList.size());
        size += page.content ? page.content->count : std::int64_t(page.compressedData.size());
    }
    for (const PdfImage& image : doc->images) size += 512 + std::int64_t{image.fileSize};
    return size + 256 * std::int64_t(doc->fonts.size());
}

// Copies exactly `length` bytes of the image file into the output. An image file that changed
// size or vanished since import is reported and its stream filled with zeros, and the document
// is marked failed so it is not saved.
int copyImageData(PdfDoc* doc, const PdfImage& image) {
    const int length = image.fileSize;
    // Checked before room is sought: a file beyond what the output can hold is no memory failure.
    if (std::int64_t{doc->byteOffset} + length >= INT_MAX)
        return failDocument(doc, "The PDF output is too large");
    // A file that cannot be opened is not fatal here: f stays null, nothing is read and the stream
    // is zero-filled below.
    std::FILE* f = openInputFile(image.fileName);
    std::vector<unsigned char> fileBuffer;
    unsigned char* place = nullptr;
    // In memory output the bytes are read straight into reserved stream space. Otherwise, or once
    // the document has failed, they go through a local buffer.
    if (doc->memoryOutput && !doc->failed) {
        place = reserveStream(doc->outputStream.get(), length);
        if (!place) {
            if (f) std::fclose(f);
            return failDocument(doc, "Cannot store the PDF output");
        }
    } else {
        fileBuffer.resize(static_cast<std::size_t>(length));
        place = fileBuffer.data();
    }
    std::size_t got = f ? std::fread(place, 1, static_cast<std::size_t>(length), f) : 0;
    // The file is intact only when exactly `length` bytes were read and no further byte follows,
    // so a grown file counts as changed too.
    const bool intact = f && got == static_cast<std::size_t>(length) && std::fgetc(f) == EOF;
    if (f) std::fclose(f);
    if (!intact) {
        // The missing tail is zeroed so the stream still holds exactly the /Length bytes already
        // written in its dictionary.
        if (got < static_cast<std::size_t>(length))
            std::fill(place + got, place + length, static_cast<unsigned char>(0));
        tpdf_Error(doc, 2, kModule, "Image file %s changed or vanished since it was imported",
                   image.fileName);
    }
    int rc = 0;
    if (doc->memoryOutput) {
        // A document that had already failed read into the local buffer, so nothing is committed
        // to the stream.
        if (doc->failed) return -1;
        // Bytes read into the reserved space become output only when committed here, so byteOffset
        // is advanced by hand to match.
        commitStream(doc->outputStream.get(), length);
        doc->byteOffset += length;
    } else {
        rc = writeOutput(doc, place, length);
    }
    // The document is marked failed only after the bytes are written, so the stream still ends
    // where its dictionary says.
    if (!intact) doc->failed = true;
    return rc;
}

// The font, then (once per shared descriptor) its descriptor and its descendant or font file,
// in the order they were numbered.
void writeFontObjects(PdfDoc* doc, PdfFont& font, int index) {
    // The font itself is always written; a font of type 0, or one with no numbered descriptor,
    // writes nothing more.
    tpdf_writeFont(doc, index);
    PdfFontDescriptor* d = font.descriptor;
    if (font.type == 0 || !d || d->objectNumber == 0) return;
    // An earlier font with the same descriptor already wrote it and its CID font or font file.
    // This keeps each such object written once, as numberObjects numbered it.
    for (int i = 0; i < index; ++i)
        if (doc->fonts[static_cast<std::size_t>(i)].descriptor == d) return; // written with that one
    tpdf_writeFontDescriptor(doc, d, font.type);
    if (font.type == 3) tpdf_writeCIDFont(doc, &font);
    if (font.type == 2 && d->fontFile) tpdf_writeFontFile(doc, d->fontFile);
}

// Raw bytes of a stored text, which may be longer than the line buffer.
void writeText(PdfDoc* doc, const char* before, const unsigned char* bytes, int length,
               const char* after) {
    // The surrounding parts go through writeLine as a "%s" argument, and only the stored bytes go
    // straight to the output.
    writeLine(doc, "%s", before);
    writeOutput(doc, bytes, length);
    writeLine(doc, "%s", after);
}

// Takes a NUL-terminated string, measured with strlen; the bytes are written as they are, with no
// escaping.
void writeText(PdfDoc* doc, const char* before, const char* text, const char* after) {
    writeText(doc, before, reinterpret_cast<const unsigned char*>(text),
              static_cast<int>(std::strlen(text)), after);
}

// Font indexes 41 to 46 choose a CMap in pairs; every other index gets "GBK-EUC-H".
const char* defaultCMap(int fontIndex) {
    switch (fontIndex) {
    case 41: case 42: return "90ms-RKSJ-H";
    case 43: case 44: return "KSCms-UHC-H";
    case 45: case 46: return "ETenms-B5-H";
    default: return "GBK-EUC-H";
    }
}

// Writes every object in the order numberObjects numbered them. Failures of single writes are not
// checked here; the xref trailer returns -1 once the document is marked failed.
int writeAllObjects(PdfDoc* doc, int count) {
    tpdf_writeCatalog(doc);
    tpdf_writeOutlinesRoot(doc);
    tpdf_writePagesTree(doc);
    tpdf_writeProcSet(doc);
    for (int n = 1; n <= doc->highestPage; ++n) {
        if (!findUsedPage(doc, n)) continue;
        tpdf_writePage(doc, n);
        // Memory-held content has its stream written as stored, while file-held content is read
        // back and may be compressed here.
        if (doc->contentInMemory)
            tpdf_writeMemContentStream(doc, n);
        else
            tpdf_writeContentStream(doc, n);
    }
    for (std::size_t i = 0; i < doc->fonts.size(); ++i) writeFontObjects(doc, doc->fonts[i], static_cast<int>(i));
    for (std::size_t i = 0; i < doc->images.size(); ++i)
        tpdf_writeImage(doc, static_cast<int>(i));
    for (std::size_t i = 0; i < doc->annots.size(); ++i)
        tpdf_writeAnnotations(doc, static_cast<int>(i));
    tpdf_writeOutlines(doc, doc->firstOutline, doc->lastOutline);
    tpdf_writeInfo(doc, doc->fixedObjects[4]);
    // count - 1 is the highest object number, the Info object's.
    return tpdf_writeXrefTrailer(doc, count - 1);
}

int finalize(PdfDoc* doc) {
    // File output opens its file before any numbering, so a file that cannot be opened stops
    // everything.
    if (!doc->memoryOutput && openOutputFileFor(doc) != 0) return -1;
    const int count = numberObjects(doc);
    // The offset table always holds every object, whatever maxObjects said.
    if (doc->objectOffsets.size() < static_cast<std::size_t>(count))
        doc->objectOffsets.resize(static_cast<std::size_t>(count));
    // Entry 0 is the head of the free list and has no real offset.
    doc->objectOffsets[0] = 0;
    doc->byteOffset = 0;
    if (doc->memoryOutput) {
        PdfMemStream* out = doc->outputStream.get();
        tpdf_clearMemoryStream(out);
        const std::int64_t estimate = estimateSize(doc, count);
        // An estimate at or beyond INT_MAX / 2 reserves nothing, and the stream then grows as it
        // is written.
        if (estimate < INT_MAX / 2) reserveStream(out, static_cast<int>(estimate));
    }
    // "%%" in the format writes a single "%", giving the header line and then the binary marker
    // comment.
    writeLine(doc, "%%PDF-%d.%d\n%s\n", doc->pdfMajor, doc->pdfMinor, kBinaryMarker);
    // The result is judged from doc->failed, which every failing step sets, not from this return
    // value.
    writeAllObjects(doc, count);
    if (!doc->memoryOutput && doc->outputFile) {
        // Only a whole file reaches the name; a failed one goes, leaving what was there.
        const bool ok = !doc->failed && doc->outputFile->commit();
        // The name is checked only after a failed commit, to tell a name taken by something else
        // from any other failure.
        const bool taken = !ok && doc->outputFile->nameTaken();
        // The output file is dropped before the failure is reported.
        doc->outputFile.reset();
        if (taken) failDocument(doc, "Cannot write the PDF output: something else was put at its name, and is left there");
        else if (!ok) failDocument(doc, "Cannot write the PDF output");
    }
    return doc->failed ? -1 : 0;
}

} // namespace

extern "C" {

int tpdf_finalizeAll(PdfDoc* doc) {
    if (!doc) return -1;
    // Writing needs state 2, the state reached once tpdf_init() has been called.
    if (doc->state != 2) {
        tpdf_Error(doc, 1, kModule, "tpdf_init() has not been called");
        return -1;
    }
    if (doc->finalized) {
        tpdf_Error(doc, 1, kModule, "tpdf_finalizeAll() has already been called");
        return -1;
    }
    // finalized is set before writing starts, so even a failed attempt cannot be repeated.
    doc->finalized = true;
    doc->writing = true;
    int rc = -1;
    try {
        rc = finalize(doc);
    } catch (const std::bad_alloc&) {
        reportNoMemory();
        doc->failed = true;
    }
    // writing is cleared on both the normal and the out-of-memory path.
    doc->writing = false;
    return rc;
}

int tpdf_writeCatalog(PdfDoc* doc) {
    if (!doc) return -1;
    beginObject(doc, kCatalog);
    writeLine(doc, "<<\n/Type /Catalog\n/Pages %d 0 R\n/Outlines %d 0 R\n", kPages,
              kOutlinesRoot);
    PdfViewerPreferences& v = doc->viewer;
    if (v.pageMode != 0) writeLine(doc, "/PageMode /%s\n", kPageModes[v.pageMode & 3]);
    if (v.pageLayout != 0) writeLine(doc, "/PageLayout /%s\n", kPageLayouts[v.pageLayout & 3]);
    // A ViewerPreferences dictionary is written only for full-screen mode or when some window flag
    // is set.
    if (v.pageMode == 3 || v.hideToolbar || v.hideMenubar || v.hideWindowUI || v.fitWindow ||
        v.centerWindow) {
        writeLine(doc, "/ViewerPreferences <<\n");
        if (v.hideToolbar) writeLine(doc, "/HideToolbar true\n");
        if (v.hideMenubar) writeLine(doc, "/HideMenubar true\n");
        if (v.hideWindowUI) writeLine(doc, "/HideWindowUI true\n");
        if (v.fitWindow) writeLine(doc, "/FitWindow true\n");
        if (v.centerWindow) writeLine(doc, "/CenterWindow true\n");
        if (v.pageMode == 3) {
            // An out-of-range value is stored back as 0, so for example 3 is written as UseNone.
            if (v.nonFullScreenPageMode < 0 || v.nonFullScreenPageMode > 2)
                v.nonFullScreenPageMode = 0;
            writeLine(doc, "/NonFullScreenPageMode /%s\n", kPageModes[v.nonFullScreenPageMode]);
        }
        writeLine(doc, ">>\n");
    }
    writeLine(doc, ">>\n");
    return endObject(doc);
}

int tpdf_writeOutlinesRoot(PdfDoc* doc) {
    if (!doc) return -1;
    beginObject(doc, kOutlinesRoot);
    writeLine(doc, "<<\n/Type /Outlines\n/Count %d\n", doc->outlineCount);
    // lastOutline must be set whenever firstOutline is.
    if (doc->firstOutline)
        writeLine(doc, "/First %d 0 R\n/Last %d 0 R\n", doc->firstOutline->objectNumber,
                  doc->lastOutline->objectNumber);
    writeLine(doc, ">>\n");
    return endObject(doc);
}

int tpdf_writePagesTree(PdfDoc* doc) {
    if (!doc) return -1;
    beginObject(doc, kPages);
    writeLine(doc, "<<\n/Type /Pages\n/Count %d\n/Kids [ ", pageCount(doc));
    // Kids are the page objects numberObjects collected, in page-number order.
    for (int kid : doc->kids) writeLine(doc, "%d 0 R ", kid);
    writeLine(doc, "]\n>>\n");
    return endObject(doc);
}

int tpdf_writeProcSet(PdfDoc* doc) {
    if (!doc) return -1;
    beginObject(doc, kProcSet);
    if (doc->images.empty()) {
        writeLine(doc, "[/PDF /Text]\n");
    } else {
        // Bit 1 adds /ImageB and bit 2 /ImageC; with images but neither bit, only /PDF and /Text
        // are written.
        writeLine(doc, "[/PDF /Text %s%s]\n", (doc->procSetImageBits & 1) ? "/ImageB " : "",
                  (doc->procSetImageBits & 2) ? "/ImageC " : "");
    }
    return endObject(doc);
}

int tpdf_writePage(PdfDoc* doc, int pageNumber) {
    PdfPage* page = findUsedPage(doc, pageNumber);
    if (!page) return -1;
    beginObject(doc, page->pageObject);
    writeLine(doc, "<<\n/Type /Page\n/Parent %d 0 R\n/Resources <<\n", page->parentObject);
    if (!page->fontList.empty()) {
        writeLine(doc, "/Font <<\n");
        // The font and image lists hold indexes into doc->fonts and doc->images, which are used
        // without a bounds check.
        for (int i : page->fontList) {
            const PdfFont& font = doc->fonts[static_cast<std::size_t>(i)];
            writeLine(doc, "/%s %d 0 R\n", font.resourceName, font.objectNumber);
        }
        writeLine(doc, ">>\n");
    }
    if (!page->imageList.empty()) {
        writeLine(doc, "/XObject <<\n");
        for (int i : page->imageList) {
            const PdfImage& image = doc->images[static_cast<std::size_t>(i)];
            writeLine(doc, "/%s %d 0 R\n", image.name, image.objectNumber);
        }
        writeLine(doc, ">>\n");
    }
    writeLine(doc, "/ProcSet %d 0 R >>\n", kProcSet);
    // The box strings are written as stored, as the inside of the arrays.
    writeLine(doc, "/MediaBox [%s]\n", page->mediaBox.c_str());
    writeLine(doc, "/CropBox [%s]\n", page->cropBox.c_str());
    writeLine(doc, "/Rotate %d\n/Contents %d 0 R\n", page->rotation, page->contentsObject);
    if (!page->annotList.empty()) {
        writeLine(doc, "/Annots [ ");
        for (int i : page->annotList) writeLine(doc, "%d 0 R ", doc->annots[static_cast<std::size_t>(i)].objectNumber);
        writeLine(doc, "]\n");
    }
    // A page duration is written only when positive, to three decimals.
    if (page->duration > 0.0f) writeLine(doc, "/Dur %.3f\n", static_cast<double>(page->duration));
    writeLine(doc, ">>\n");
    return endObject(doc);
}

int tpdf_writeMemContentStream(PdfDoc* doc, int pageNumber) {
    PdfPage* page = findUsedPage(doc, pageNumber);
    if (!page) return -1;
    beginObject(doc, page->contentsObject);
    // A compressed page's stored bytes are already filtered, so its /Length is their size and
    // /Filter names doc->filterName.
    if (page->flags & kPageCompressed) {
        const int length = static_cast<int>(page->compressedData.size());
        writeLine(doc, "<<\n/Length %d\n/Filter [%s]\n>>\nstream\n", length,
                  doc->filterName.c_str());
        writeStreamBody(doc, page->compressedData.data(), length);
        // The content is detached and dropped once written, so a second call writes an empty
        // stream.
        detachPageContent(doc, *page);
        page->compressedData = {};
    } else {
        const int length = page->content ? page->content->count : 0;
        writeLine(doc, "<</Length %d>>\nstream\n", length);
        writeStreamBody(doc, page->content ? page->content->buffer : nullptr, length);
        detachPageContent(doc, *page);
        page->content.reset();
    }
    return endObject(doc);
}

int tpdf_writeContentStream(PdfDoc* doc, int pageNumber) {
    PdfPage* page = findUsedPage(doc, pageNumber);
    if (!page) return -1;
    std::vector<unsigned char> bytes;
    // A page whose stream was written already has no content left, and nothing to write.
    if (!readPageContent(doc, *page, bytes)) {
        tpdf_Error(doc, 2, kModule, "Cannot read %s as temporary content file",
                   page->tempName.c_str());
        doc->failed = true;
        bytes.clear();
    }
    beginObject(doc, page->contentsObject);
    std::vector<unsigned char> packed;
    // Compression is given the input size plus 1024 as its limit; when it fails, the bytes are
    // written uncompressed.
    if (doc->compress && compressBytes(doc, bytes.data(), bytes.size(), bytes.size() + 1024, packed)) {
        writeLine(doc, "<<\n/Length %d\n/Filter [%s]\n>>\nstream\n", static_cast<int>(packed.size()),
                  doc->filterName.c_str());
        writeStreamBody(doc, packed.data(), static_cast<int>(packed.size()));
    } else {
        writeLine(doc, "<</Length %d>>\nstream\n", static_cast<int>(bytes.size()));
        writeStreamBody(doc, bytes.data(), static_cast<int>(bytes.size()));
    }
    detachPageContent(doc, *page);
    // Dropping the file and setting finishedAt to -1 makes a later call find no content, which
    // readPageContent treats as empty.
    page->tempFile.reset();
    page->finishedAt = -1;
    return endObject(doc);
}

int tpdf_writeFont(PdfDoc* doc, int fontIndex) {
    // An index outside doc->fonts writes nothing and returns -1.
    if (!doc || fontIndex < 0 || static_cast<std::size_t>(fontIndex) >= doc->fonts.size()) return -1;
    const PdfFont& font = doc->fonts[static_cast<std::size_t>(fontIndex)];
    beginObject(doc, font.objectNumber);
    // Type 3 fonts are written as Type0 and every other type as Type1.
    writeLine(doc, "<<\n/Type /Font\n/Subtype /%s\n/Name /%s\n/BaseFont /%s\n",
              font.type == 3 ? "Type0" : "Type1", font.resourceName, pdfName(font.baseFont).c_str());
    // A font's own encoding is left out for indexes 12 and 13; a type 3 font then falls back to
    // its default CMap.
    if (font.hasEncoding && font.fontIndex != 12 && font.fontIndex != 13)
        writeLine(doc, "/Encoding /%s\n", pdfName(font.encodingName).c_str());
    else if (font.type == 3)
        writeLine(doc, "/Encoding /%s\n", defaultCMap(font.fontIndex)); // required of a Type0 font
    if ((font.type == 1 || font.type == 2) && font.descriptor) {
        writeLine(doc, "/FirstChar %d\n/LastChar %d\n/Widths [\n", font.firstChar, font.lastChar);
        // Each code's width in the font's own encoding; external fonts have 268 slots.
        const int slots = font.type == 2 ? TPDF_WIDTH_SLOTS - 1 : TPDF_WIDTH_SLOTS;
        // Sixteen widths go on each line: for codes 32 to 126 the 95 values break before the 17th,
        // the 33rd and so on. A slot beyond the table gives width 0.
        for (int code = font.firstChar, n = 0; code <= font.lastChar; ++code, ++n) {
            const int slot = fontWidthSlot(font, static_cast<unsigned char>(code));
            writeLine(doc, "%s%d ", n > 0 && n % 16 == 0 ? "\n" : "", slot < slots ? font.widths[slot] : 0);
        }
        writeLine(doc, "]\n/FontDescriptor %d 0 R\n", font.descriptor->objectNumber);
    }
    if (font.type == 3) writeLine(doc, "/DescendantFonts [ %d 0 R ]\n", font.cid.objectNumber);
    writeLine(doc, ">>\n");
    return endObject(doc);
}

int tpdf_writeFontDescriptor(PdfDoc* doc, PdfFontDescriptor* d, int type) {
    // A descriptor that fails fontDescriptorSound writes nothing and returns -1.
    if (!doc || !fontDescriptorSound(doc, "tpdf_writeFontDescriptor", d)) return -1;
    beginObject(doc, d->objectNumber);
    writeLine(doc, "<<\n/Type /FontDescriptor\n/Ascent %d\n/CapHeight %d\n/Descent %d\n/Flags %ld\n",
              d->ascent, d->capHeight, d->descent, d->flags);
    writeLine(doc, "/FontBBox [%d %d %d %d]\n/FontName /%s\n/ItalicAngle %g\n/StemV %d\n/XHeight %d\n",
              d->fontBBox[0], d->fontBBox[1], d->fontBBox[2], d->fontBBox[3],
              pdfName(d->fontName).c_str(), static_cast<double>(d->italicAngle), d->stemV, d->xHeight);
    // Only type 3 descriptors carry these extra metrics; a null style gives an empty /Style
    // dictionary.
    if (type == 3)
        writeLine(doc, "/StemH %d\n/MissingWidth %d\n/Leading %d\n/MaxWidth %d\n/AvgWidth %d\n/Style << %s >>\n",
                  d->stemH, d->missingWidth, d->leading, d->maxWidth, d->avgWidth, d->style ? d->style : "");
    if (d->fontFile) writeLine(doc, "/FontFile %d 0 R\n", d->fontFile->objectNumber);
    writeLine(doc, ">>\n");
    return endObject(doc);
}

int tpdf_writeCIDFont(PdfDoc* doc, PdfFont* font) {
    if (!doc || !cidFontSound(doc, "tpdf_writeCIDFont", font)) return -1;
    beginObject(doc, font->cid.objectNumber);
    writeLine(doc, "<<\n/Type /Font\n/Subtype /CIDFontType2\n/BaseFont /%s\n/FontDescriptor %d 0 R\n",
              pdfName(font->baseFont).c_str(), font->descriptor->objectNumber);
    // systemInfo and widths are written through writeLine as they are, as a dictionary body and as
    // the /W value.
    writeLine(doc, "/CIDSystemInfo << %s >>\n/DW %d\n/W %s\n>>\n", font->cid.systemInfo,
              font->cid.defaultWidth, font->cid.widths);
    return endObject(doc);
}

int tpdf_writeFontFile(PdfDoc* doc, PdfFontInfo* info) {
    if (!doc || !fontInfoSound(doc, "tpdf_writeFontFile", info)) return -1;
    beginObject(doc, info->objectNumber);
    // The four lengths are written as stored in info, followed by exactly outline->count bytes.
    writeLine(doc, "<<\n/Length %ld\n/Length1 %ld\n/Length2 %ld\n/Length3 %ld\n>>\nstream\n",
              info->length, info->length1, info->length2, info->length3);
    writeOutput(doc, info->outline->buffer, info->outline->count);
    // The object is closed inline rather than by endObject, but returns the same way: the new
    // offset, or -1.
    return writeLine(doc, "\nendstream\nendobj\n") == 0 ? doc->byteOffset : -1;
}

int tpdf_writeAnnotations(PdfDoc* doc, int annotIndex) {
    if (!doc || annotIndex < 0 || static_cast<std::size_t>(annotIndex) >= doc->annots.size()) return -1;
    const PdfAnnot& a = doc->annots[static_cast<std::size_t>(annotIndex)];
    beginObject(doc, a.objectNumber);
    // Kind 0 is a Text annotation and every other kind is a Link.
    writeLine(doc, "<<\n/Type /Annot\n/Subtype /%s\n", a.kind == 0 ? "Text" : "Link");
    // The rectangle is rounded to whole units.
    writeLine(doc, "/Rect [%.0f %.0f %.0f %.0f]\n", static_cast<double>(a.x1), static_cast<double>(a.y1),
              static_cast<double>(a.x2), static_cast<double>(a.y2));
    if (a.kind == 0) {
        writeText(doc, "/T (", a.title, a.titleLength, ")\n");
        // Title and contents are written as raw bytes of the given lengths inside parentheses,
        // with no escaping here.
        writeText(doc, "/Contents (", a.content, a.contentLength, ")\n");
    } else if (a.kind == 1) {
        // Kind 1 is a URI action, kind 2 a page destination with the stored content completing the
        // array, and any other kind puts the content in as the body of an action dictionary.
        writeText(doc, "/A << /S /URI\n/URI (", a.content, a.contentLength, ")\n>>\n");
    } else if (a.kind == 2) {
        // A link to a page that was never started leads nowhere rather than to a broken object.
        if (const PdfPage* page = findUsedPage(doc, a.targetPage)) {
            writeLine(doc, "/Dest [%d 0 R ", page->pageObject);
            writeText(doc, "", a.content, a.contentLength, "]\n");
        }
    } else {
        writeText(doc, "/A <<\n", a.content, a.contentLength, "\n>>\n");
    }
    // Caller texts of any length, so not through lineBuffer.
    if (a.borderStyle)
        writeText(doc, "/BS <<\n", a.borderStyle, "\n>>\n");
    else if (a.border)
        writeText(doc, "/Border ", a.border, "\n");
    else
        writeLine(doc, "/Border [0 0 1]\n");
    // The colour components are written to four decimals, followed by the annotation flags.
    writeLine(doc, "/C [%.4f %.4f %.4f]\n/F %d\n>>\n", static_cast<double>(a.r),
              static_cast<double>(a.g), static_cast<double>(a.b), a.flags);
    return endObject(doc);
}

int tpdf_writeOutlineItem(PdfDoc* doc, PdfOutline* item) {
    if (!doc || !outlineItemSound(doc, "tpdf_writeOutlineItem", item)) return -1;
    beginObject(doc, item->objectNumber);
    // A top-level item has no parent, so its /Parent is the outlines root.
    writeLine(doc, "<<\n/Parent %d 0 R\n", item->parent ? item->parent->objectNumber : kOutlinesRoot);
    // A non-negative targetPage makes the destination text complete a /Dest array, and a target
    // page that is not in use writes no /Dest. Otherwise the destination is written raw as an
    // action dictionary.
    if (item->targetPage >= 0) {
        const PdfPage* page = findUsedPage(doc, item->targetPage);
        if (page) writeLine(doc, "/Dest [%d 0 R %s]\n", page->pageObject, item->destination);
    } else {
        writeText(doc, "/A <<\n", item->destination, "\n>>\n");
    }
    writeText(doc, "/Title (", item->title, item->titleLength, ")\n");
    if (item->next) writeLine(doc, "/Next %d 0 R\n", item->next->objectNumber);
    if (item->prev) writeLine(doc, "/Prev %d 0 R\n", item->prev->objectNumber);
    if (item->first) writeLine(doc, "/First %d 0 R\n", item->first->objectNumber);
    if (item->last) writeLine(doc, "/Last %d 0 R\n", item->last->objectNumber);
    // /Count is written only when positive, and negated for a closed item, so a closed item with 3
    // children writes /Count -3.
    if (item->count > 0) writeLine(doc, item->open ? "/Count %d\n" : "/Count -%d\n", item->count);
    writeLine(doc, ">>\n");
    return endObject(doc);
}

void tpdf_numberOutlines(int* counter, PdfOutline* first, PdfOutline*) {
    static const char* const kCall = "tpdf_numberOutlines";
    std::vector<PdfOutline*> items;
    // With no document, both checks report through the global handler.
    if (!recordGiven(nullptr, kCall, counter) || !outlineOrder(nullptr, kCall, first, items)) return;
    // Every item takes a positive number, and the counter ends after the last one.
    if (*counter < 1 || static_cast<std::int64_t>(items.size()) > std::int64_t{INT_MAX} - *counter) {
        tpdf_GlobalError(1, kModule, "%s refused to number %d items from %d: object numbers run from 1 to %d",
                         kCall, static_cast<int>(std::min<std::size_t>(items.size(), INT_MAX)), *counter, INT_MAX);
        return;
    }
    // Items are numbered in the order outlineOrder gives, the same order tpdf_writeOutlines writes
    // them in.
    for (PdfOutline* item : items) item->objectNumber = (*counter)++;
}

int tpdf_writeOutlines(PdfDoc* doc, PdfOutline* first, PdfOutline*) {
    std::vector<PdfOutline*> items;
    if (!doc || !outlineOrder(doc, "tpdf_writeOutlines", first, items)) return -1;
    for (PdfOutline* item : items) tpdf_writeOutlineItem(doc, item);
    // Returns the byte offset after the last item; each item's own failure is not checked here.
    return doc->byteOffset;
}

int tpdf_writeImage(PdfDoc* doc, int imageIndex) {
    if (!doc || imageIndex < 0 || static_cast<std::size_t>(imageIndex) >= doc->images.size())
        return -1;
    const PdfImage& image = doc->images[static_cast<std::size_t>(imageIndex)];
    beginObject(doc, image.objectNumber);
    writeLine(doc, "<<\n/Type /XObject\n/Subtype /Image\n/Name /%s\n/Width %d\n/Height %d\n",
              image.name, image.width, image.height);
    // Every image is written as DCT-encoded, its bytes copied from the image file unchanged.
    writeLine(doc, "/Filter /DCTDecode\n");
    if (image.invert) {
        std::string decode = "[";
        // One "1 0" pair is written per component, so three components give [1 0 1 0 1 0].
        for (int i = 0; i < image.components; ++i) decode += i ? " 1 0" : "1 0";
        writeLine(doc, "/Decode %s]\n", decode.c_str());
    }
    writeLine(doc, "/BitsPerComponent %d\n", image.bitsPerComponent);
    // An image mask is written only for one component at one bit; otherwise one or two components
    // are gray, three RGB, and four or more CMYK.
    if (image.imageMask && image.components == 1 && image.bitsPerComponent == 1) {
        writeLine(doc, "/ImageMask true\n");
    } else {
        const char* space = image.components <= 2 ? "DeviceGray"
                            : image.components == 3 ? "DeviceRGB"
                                                    : "DeviceCMYK";
        writeLine(doc, "/ColorSpace /%s\n", space);
    }
    // /Length is the file size recorded at import, and copyImageData writes exactly that many
    // bytes even when the file changed.
    writeLine(doc, "/Length %d\n>>\nstream\n", image.fileSize);
    copyImageData(doc, image);
    writeLine(doc, "\nendstream\n");
    return endObject(doc);
}

int tpdf_writeInfo(PdfDoc* doc, int objectNumber) {
    if (!doc) return -1;
    struct tm when {};
    // A fixed creation time is used as stored; otherwise the current local time comes from POSIX
    // localtime_r.
    if (doc->fixedTime) {
        when = doc->creationTime;
    } else {
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &when);
    }
    beginObject(doc, objectNumber);
    // Caller texts pass through escapeText before going inside the parentheses.
    writeLine(doc, "<<\n/Creator (%s)\n", escapeText(doc->creator).c_str());
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted; tm_mon 0 is written as 01.
    writeLine(doc, "/CreationDate (D:%04d%02d%02d%02d%02d%02d)\n", when.tm_year + 1900,
              when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    writeLine(doc, "/Producer ([%s %s] %s)\n", "TarvexPDF Library", tpdf_libraryVersion(),
              tpdf_platformName());
    writeLine(doc, "/Author (User: %s)\n", escapeText(doc->author).c_str());
    writeLine(doc, "/Title (%s)\n", escapeText(doc->title).c_str());
    writeLine(doc, "/Subject (%s)\n", escapeText(doc->subject).c_str());
    writeLine(doc, "/Keywords (%s)\n>>\n", escapeText(doc->keywords).c_str());
    return endObject(doc);
}

int tpdf_writeXrefTrailer(PdfDoc* doc, int objectCount) {
    if (!doc) return -1;
    // objectCount is the highest object number, so it must be an index into the offset table.
    if (objectCount < 0 || static_cast<std::size_t>(objectCount) >= doc->objectOffsets.size()) {
        tpdf_Error(doc, 1, kModule, "Object count %d is beyond the offset table", objectCount);
        return -1;
    }
    // The table has one more entry than the highest number, for the free entry 0.
    const int count = objectCount + 1;
    // The xref start is kept for the startxref line at the end.
    doc->xrefOffset = doc->byteOffset;
    writeLine(doc, "xref\n0 %d\n0000000000 65535 f \n", count);
    for (int k = 1; k < count; ++k)
        writeLine(doc, "%010d 00000 n \n", doc->objectOffsets[static_cast<std::size_t>(k)]);
    writeLine(doc, "trailer\n<<\n/Size %d\n/Root %d 0 R\n/Info %d 0 R\n>>\n", count, kCatalog,
              doc->fixedObjects[4]);
    // "%%%%" in the format writes "%%", giving the closing %%EOF line.
    writeLine(doc, "startxref\n%d\n%%%%EOF\n", doc->xrefOffset);
    // Returns -1 when any earlier step marked the document failed, otherwise the final file size.
    return doc->failed ? -1 : doc->byteOffset;
}

} // extern "C"

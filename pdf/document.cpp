// Document life cycle: open, init, pages, settings and close.
#include "doc_record.h"
#include "c_format.h"
#include "call_guard.h"
#include "calendar.h"
#include "errors.h"
#include "document.h"
#include "live_records.h"
#include "output.h"
#include "plot_domain.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <sys/stat.h>

using namespace tpdf;

namespace {

// Fallback limits for any field a caller leaves unset or non-positive. The values fill the fields
// in their declared order, and tpdf_setDefaultLimits changes them only for documents opened after
// it.
PdfDocLimits defaultLimits{100, 100, 100, 100, 5000};

constexpr const char* kDefaultMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The caller's field counts only when limits is given and that field is positive. A null limits,
// or a field of 0 or -5, takes the default instead: 100 pages, unless tpdf_setDefaultLimits
// changed it.
int pick(const PdfDocLimits* limits, int PdfDocLimits::*field) {
    if (limits && limits->*field > 0) return limits->*field;
    return defaultLimits.*field;
}

// Joins leaf to the system's temporary directory. If that directory cannot be found, /tmp stands
// in, so a path is always returned.
std::string tempPath(const std::string& leaf) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    return ((ec ? std::filesystem::path("/tmp") : dir) / leaf).string();
}

// The output name used when the caller set none. The document number keeps two open documents from
// sharing a name.
std::string defaultOutputName(const PdfDoc* doc) {
    return tempPath("_tpdf123-" + std::to_string(doc->docNumber) + ".pdf");
}

// Pages are indexed by page number, so pages[n] is page n and entry 0 is unused. An entry with a
// negative pageNumber has never been started and counts as absent, just like an n outside
// 1..maxPages.
PdfPage* usedPage(PdfDoc* doc, int n) {
    if (!doc || n < 1 || n > doc->maxPages) return nullptr;
    PdfPage& page = doc->pages[static_cast<std::size_t>(n)];
    return page.pageNumber < 0 ? nullptr : &page;
}

// Points the document's "current" fields at objects the page still owns; nothing is copied but the
// two box texts, each cut to 62 characters.
void makePageCurrent(PdfDoc* doc, PdfPage& page) {
    doc->currentPage = page.pageNumber;
    doc->pageDomain = page.domain.get();
    activateDomain(doc, page.domain.get());
    doc->currentContent = page.content.get();
    doc->currentTempFile = page.tempFile.get();
    copyBounded(doc->mediaBox, page.mediaBox.c_str(), 62);
    copyBounded(doc->cropBox, page.cropBox.c_str(), 62);
}

// A box text as the caller gave it, read, and written again in the library's own form; false
// unless it is exactly four numbers readers take.
bool boxText(const char* text, std::string& out, float box[4]) {
    // Parses into doubles, then rewrites each number with formatNumber so the stored text is in
    // the library's form. The floats go to the geometry: "0 0 612 792" gives box {0, 0, 612, 792}.
    double values[4];
    if (!parseBox(text, values)) return false;
    out.clear();
    for (int i = 0; i < 4; ++i) {
        char number[64];
        // One number formatNumber cannot render rejects the whole box, leaving out partly filled.
        if (formatNumber(number, sizeof number, values[i]) < 0) return false;
        if (i) out += ' ';
        out += number;
        box[i] = static_cast<float>(values[i]);
    }
    return true;
}

// The page's default domain maps inches onto the page.
DomainPtr defaultDomain(const PdfDoc* doc, const float box[4]) {
    // The page rectangle runs from (box[0], box[1]) with the box's width and height, and its world
    // range is the corners divided by pointsPerInch. A 612 by 792 crop at 72 points per inch spans
    // 0..8.5 by 0..11.
    const float ppi = doc->pointsPerInch;
    DomainPtr d(tpdf_createPlotDomain(box[0], box[1], box[2] - box[0], box[3] - box[1],
                                      box[0] / ppi, box[2] / ppi, box[1] / ppi, box[3] / ppi, 0,
                                      0, 0));
    if (!d) return d;
    // On both axes, major ticks fall every inch from 0 and minor ticks every half inch.
    for (int axis = 0; axis < 2; ++axis) {
        d->majorStart[axis] = 0.0f;
        d->majorStep[axis] = 1.0f;
        d->minorStart[axis] = 0.0f;
        d->minorStep[axis] = 0.5f;
    }
    return d;
}

int startContent(PdfDoc* doc, PdfPage& page, int n) {
    // In-memory content needs no file, only a stream. Failing to make one returns -1, as against
    // -2 for a file that cannot be opened.
    if (doc->contentInMemory) {
        page.content.reset(tpdf_openMemoryStream());
        return page.content ? 0 : -1;
    }
    // This name only appears in the error messages; the file itself is unnamed.
    page.tempName = tempPath("_tpdf123-" + std::to_string(doc->docNumber) + "-" +
                             std::to_string(n));
    // An unnamed temporary file: it cannot collide with another document's and leaves nothing
    // behind.
    page.tempFile = CheckedFile::temporary();
    if (page.tempFile) return 0;
    tpdf_Error(doc, 2, kModule, "Cannot open %s as temporary content file",
               page.tempName.c_str());
    return -2;
}

int openOutputFile(PdfDoc* doc) {
    // An already open output is kept, so calling again returns 0 and does not reopen. toStdout, or
    // the name "-", picks standard output.
    if (doc->outputFile) return 0;
    std::string name = doc->outputNameSet ? doc->outputFileName : defaultOutputName(doc);
    if (doc->toStdout || name == "-") {
        doc->outputFile = CheckedFile::standardOutput();
        return 0;
    }
    // Written beside the name and put there whole by tpdf_finalizeAll: a document that fails
    // leaves what was at the name.
    NameCheck why = NameCheck::Usable;
    int error = 0;
    // On failure, beside reports why and any system error code, and these pick the messages below.
    doc->outputFile = CheckedFile::beside(name, &why, &error);
    if (doc->outputFile) return 0;
    tpdf_Error(doc, 2, kModule, "Cannot open %s for PDF output", name.c_str());
    if (why == NameCheck::NotRegular || why == NameCheck::Unresolved)
        tpdf_Error(doc, 2, kModule, "%s", why == NameCheck::NotRegular
                                              ? "The PDF output goes only to a regular file"
                                              : "The PDF output name is a link that leads nowhere");
    else if (why != NameCheck::Usable)
        tpdf_Error(doc, 2, kModule, "The PDF output cannot be written: %s", describeNameCheck(why, error).c_str());
    // Failure here is 1, not a negative code; tpdf_init passes it on unchanged.
    return 1;
}

// Everything is built in a local page and moved into its slot only once all steps succeed. A
// failure leaves the slot's pageNumber negative, so usedPage still sees the page as unstarted and
// it can be tried again.
int initPage(PdfDoc* doc, int n, int rotationCode, const char* mediaBox, const char* cropBox) {
    PdfPage page;
    page.pageNumber = n;
    // Rotation code 2 gives 90 degrees, 1 gives 270, and any other value gives 0.
    page.rotation = rotationCode == 2 ? 90 : rotationCode == 1 ? 270 : 0;
    float media[4], crop[4];
    if (!boxText(mediaBox, page.mediaBox, media) || !boxText(cropBox, page.cropBox, crop)) {
        tpdf_Error(doc, 1, kModule, "Page %d: a media box and a crop box are four numbers each",
                   n);
        return -1;
    }
    // The default domain covers the crop box, not the media box.
    page.domain = defaultDomain(doc, crop);
    if (!page.domain) return -1;
    markPageDomain(page.domain.get(), doc);
    // startContent's -1 or -2 is returned as it is.
    if (const int rc = startContent(doc, page, n); rc != 0) return rc;

    PdfPage& slot = doc->pages[static_cast<std::size_t>(n)];
    slot = std::move(page);
    doc->highestPage = std::max(doc->highestPage, n);
    doc->pageRotation = slot.rotation;
    // Each new page starts with the identity text matrix.
    doc->textMatrix = {1, 0, 0, 1, 0, 0};
    makePageCurrent(doc, slot);
    return 0;
}

// The output goes where it was opened: a name or stdout given later would never be used.
bool outputStillToOpen(PdfDoc* doc, const char* call) {
    // A document that is already finalised is refused first, by openForChanges, before the output
    // is checked.
    if (!openForChanges(doc, call)) return false;
    if (!doc->outputFile) return true;
    tpdf_Error(doc, 1, kModule, "%s comes after the output file was opened and changes nothing", call);
    failCall(doc);
    return false;
}

// A finalised page's content joins the document's finished content, and its own file can go:
// any number of pages then needs no more descriptors than those being drawn on. False (the page
// keeps its file) when the finished content cannot take it.
bool moveToFinished(PdfDoc* doc, PdfPage& page) {
    // The finished-content file is made once, for the first page that needs it, and is shared by
    // all later pages.
    if (!doc->finishedContent) doc->finishedContent = CheckedFile::temporary();
    CheckedFile* finished = doc->finishedContent.get();
    if (!finished) return false;
    // Where the page's bytes begin. If the file held 1000 bytes and the page adds 300, finishedAt
    // is 1000 and finishedLength is 300.
    const std::int64_t at = finished->size();
    if (!finished->appendFile(*page.tempFile)) return false;
    page.finishedAt = at;
    page.finishedLength = finished->size() - at;
    return true;
}

} // namespace

int tpdf::openOutputFileFor(PdfDoc* doc) { return openOutputFile(doc); }
PdfPage* tpdf::findUsedPage(PdfDoc* doc, int n) { return usedPage(doc, n); }

// The page is always marked finalised. The document's current pointers are cleared only when they
// refer to this page, so finalising some other page leaves the current one drawable; currentPage
// itself is kept.
void tpdf::detachPageContent(PdfDoc* doc, PdfPage& page) {
    page.flags |= kPageFinalized;
    const bool current = (page.content && doc->currentContent == page.content.get()) ||
                         (page.tempFile && doc->currentTempFile == page.tempFile.get()) ||
                         doc->currentPage == page.pageNumber;
    if (!current) return;
    doc->currentContent = nullptr;
    doc->currentTempFile = nullptr;
}

// list selects which per-page vector is checked. The first started page with entries fails the
// call and returns true. After finalisation it returns false without looking.
bool tpdf::pagesStillUse(PdfDoc* doc, std::vector<int> PdfPage::*list, const char* what) {
    if (doc->finalized) return false;
    for (const PdfPage& page : doc->pages) {
        if (page.pageNumber < 0 || (page.*list).empty()) continue;
        tpdf_Error(doc, 1, kModule, "%s are used on page %d: they are freed with the document",
                   what, page.pageNumber);
        failCall(doc);
        return true;
    }
    return false;
}

// Returns true while the document can still change. Otherwise it reports the refusal, fails the
// call, and returns false.
bool tpdf::openForChanges(PdfDoc* doc, const char* call) {
    if (!doc->finalized) return true;
    tpdf_Error(doc, 1, kModule, "%s comes after the document was finalized and changes nothing",
               call);
    failCall(doc);
    return false;
}

extern "C" {

// A non-positive argument leaves its default as it is. tpdf_open copies the defaults, so documents
// already open are not affected.
void tpdf_setDefaultLimits(int maxPages, int maxFonts, int maxImages, int maxAnnots,
                           int maxObjects) {
    if (maxPages > 0) defaultLimits.maxPages = maxPages;
    if (maxFonts > 0) defaultLimits.maxFonts = maxFonts;
    if (maxImages > 0) defaultLimits.maxImages = maxImages;
    if (maxAnnots > 0) defaultLimits.maxAnnots = maxAnnots;
    if (maxObjects > 0) defaultLimits.maxObjects = maxObjects;
}

PdfDoc* tpdf_open(int mode, const PdfDocLimits* limits) {
    auto doc = std::make_unique<PdfDoc>();
    doc->mode = mode;
    doc->maxPages = pick(limits, &PdfDocLimits::maxPages);
    doc->maxFonts = pick(limits, &PdfDocLimits::maxFonts);
    doc->maxImages = pick(limits, &PdfDocLimits::maxImages);
    doc->maxAnnots = pick(limits, &PdfDocLimits::maxAnnots);
    doc->maxObjects = pick(limits, &PdfDocLimits::maxObjects);
    if (doc->maxPages == INT_MAX) throw std::bad_alloc(); // one more entry would not fit
    // One entry more than maxPages, so page maxPages indexes pages[maxPages] directly.
    doc->pages.resize(static_cast<std::size_t>(doc->maxPages) + 1);
    doc->kids.reserve(static_cast<std::size_t>(doc->maxPages) + 1);
    doc->fonts.reserve(static_cast<std::size_t>(doc->maxFonts));
    doc->images.reserve(static_cast<std::size_t>(doc->maxImages));
    // Entries a caller was handed (tpdf_annotEntry) stay where they are as the table fills.
    doc->annots.reserve(static_cast<std::size_t>(doc->maxAnnots));
    // One zero offset per allowed object, filled in as objects are written.
    doc->objectOffsets.assign(static_cast<std::size_t>(doc->maxObjects), 0);

    copyBounded(doc->creator, "A TarvexPDF program", 62);
    copyBounded(doc->title, "No Title", 62);
    copyBounded(doc->subject, "None", 62);
    copyBounded(doc->keywords, "TarvexPDF", 126);
    copyBounded(doc->fontMapFile, "fontmap.lst", 1023);
    copyBounded(doc->metricFolder, "/usr/local/font/pfm", 1020);
    copyBounded(doc->outlineFolder, "/usr/local/font/pfb", 1020);
    doc->compressCommand = "\\Bin\\zlibcomp";
    doc->filterName = "/FlateDecode";
    for (int i = 0; i < 12; ++i) doc->monthNames[static_cast<std::size_t>(i)] =
        kDefaultMonthNames[i];
    doc->errorHandler = tpdf_defaultErrorHandler;
    doc->scratch.reset(tpdf_openMemoryStream());
    // If the scratch stream cannot be made, the unique_ptr destroys the half-built document and
    // the caller gets null.
    if (!doc->scratch) return nullptr;
    // State 1 is what tpdf_init requires; the record is registered only once the document is fully
    // built.
    doc->state = 1;
    recordOpened(doc.get());
    return doc.release();
}

int tpdf_init(PdfDoc* doc) {
    if (!doc) return -1;
    copyBounded(doc->author, "Windows NT/95/98 User", 60);
    if (doc->state != 1) {
        tpdf_Error(doc, -1, kModule, "tpdf_open() has not been called.");
        // Starting over would throw away the pages already built.
        return -1;
    }
    // State 2 is what tpdf_pageInit requires. Memory output needs only a stream; otherwise the
    // output file is opened now, so names and stdout must be chosen before this call.
    doc->state = 2;
    if (doc->memoryOutput) {
        doc->outputStream.reset(tpdf_openMemoryStream());
        return doc->outputStream ? 0 : -1;
    }
    return openOutputFile(doc);
}

// The checks run in order: init done, not finalised, n within 1..maxPages, page not yet started,
// both boxes given.
int tpdf_pageInit(PdfDoc* doc, int n, int rotationCode, const char* mediaBox,
                  const char* cropBox) {
    if (!doc) return -1;
    if (doc->state != 2) {
        tpdf_Error(doc, 1, kModule, "tpdf_init() has not been called");
        return -1;
    }
    if (doc->finalized) {
        tpdf_Error(doc, 1, kModule, "Page %d: the document has already been finalized", n);
        return -1;
    }
    if (n < 1) {
        tpdf_Error(doc, 1, kModule, "Page number must be 1 or greater");
        return -1;
    }
    if (n > doc->maxPages) {
        tpdf_Error(doc, 1, kModule, "Too many pages: %d. Increase limit by tpdf_open()", n);
        return -1;
    }
    // Starting a page twice is reported but then switches to that page. It returns 0 unless the
    // switch fails, for example for a finalised page, where it returns -1.
    if (usedPage(doc, n)) {
        tpdf_Error(doc, 1, kModule, "Page %d is already initialized", n);
        return tpdf_setCurrentPage(doc, n) == 0 ? 0 : -1;
    }
    if (!mediaBox || !cropBox) {
        tpdf_Error(doc, 1, kModule, "Page %d needs a media box and a crop box", n);
        return -1;
    }
    return initPage(doc, n, rotationCode, mediaBox, cropBox);
}

int tpdf_setCurrentPage(PdfDoc* doc, int n) {
    if (!doc) return -1;
    PdfPage* page = usedPage(doc, n);
    // The fast path: the page is already current and still open, so nothing is reloaded.
    if (page && n == doc->currentPage && !(page->flags & kPageFinalized)) return 0;
    if (!page) {
        tpdf_Error(doc, 2, kModule, "Cannot switch to page %d because it has not been initialized",
                   n);
        return -1;
    }
    if (page->flags & kPageFinalized) {
        tpdf_Error(doc, 2, kModule,
                   "Cannot switch to page %d because it has already been finalized", n);
        // -1 means the page was never started, -2 that it is finalised.
        return -2;
    }
    makePageCurrent(doc, *page);
    return 0;
}

void tpdf_finalizePage(PdfDoc* doc, int n) {
    PdfPage* page = usedPage(doc, n);
    if (!page) {
        tpdf_Error(doc, 1, kModule, "Cannot finalize page %d because it has not been initialized", n);
        failCall(doc);
        return;
    }
    // Finalising twice does nothing, and neither does finalising a compressed page.
    if (page->flags & (kPageFinalized | kPageCompressed)) return;
    // Only in-memory content is compressed here.
    if (doc->compress && doc->contentInMemory) tpdf_compressPageContent(doc, n);
    // While tpdf_finalizeAll writes, each page is read once from where it is.
    if (page->tempFile && !doc->writing && moveToFinished(doc, *page)) {
        detachPageContent(doc, *page);
        page->tempFile.reset(); // its descriptor with it
        return;
    }
    // Bytes the disk does not take yet stay held: tpdf_finalizeAll tries again, and fails the
    // document if they still cannot be written.
    if (page->tempFile && !page->tempFile->flush(true) && !doc->writing) {
        tpdf_Error(doc, 2, kModule, "Cannot write %s as temporary content file",
                   page->tempName.c_str());
        failCall(doc);
    }
    // Reached when the content could not move to the finished file, or while writing. Either way
    // the page keeps its own file and stops being drawable.
    detachPageContent(doc, *page);
}

const unsigned char* tpdf_getOutputBuffer(PdfDoc* doc, int* length) {
    // Length is zeroed first, so every null return also reports 0.
    if (length) *length = 0;
    if (!doc || !doc->memoryOutput || !doc->outputStream) return nullptr;
    if (length) *length = doc->outputStream->count;
    return doc->outputStream->buffer;
}

int tpdf_savePDFmemoryStreamToFile(PdfDoc* doc, const char* fileName) {
    if (!doc || !fileName) return -1;
    // The name is stored, and outputNameSet raised, before the remaining checks.
    if (!keepName(doc, "tpdf_savePDFmemoryStreamToFile", doc->outputFileName, 1022, fileName))
        return -1;
    doc->outputNameSet = 1;
    if (!doc->memoryOutput || !doc->outputStream) return -1;
    if (!doc->finalized) {
        tpdf_Error(doc, 1, kModule, "tpdf_finalizeAll() has not been called");
        return -1;
    }
    if (doc->failed) {
        tpdf_Error(doc, 2, kModule, "The document is incomplete and was not saved to %s",
                   fileName);
        return -1;
    }
    // Saves only a finished, unfailed memory document; the result is the save call's own.
    return tpdf_saveMemoryStreamToFile(doc->outputStream.get(), fileName);
}

void tpdf_close(PdfDoc* doc) {
    if (!doc) return;
    if (!isOpen(doc)) {
        refuseNotOpen("tpdf_close");
        return;
    }
    // Only the Taken outcome goes on to close; each other outcome refuses and leaves the document
    // open.
    switch (enterDocument(doc)) {
    case entry::Entry::Taken: break;
    case entry::Entry::Busy: refuseBusy("tpdf_close"); return;
    case entry::Entry::Closed: refuseNotOpen("tpdf_close"); return;
    case entry::Entry::Nested: // a call of this thread is in it: closing would pull it from under that call
        tpdf_GlobalError(1, kModule, "tpdf_close refused a document that a running call uses");
        return;
    }
    // The document is unregistered before its tables are freed.
    recordClosed(doc);
    releaseImages(doc); // the font records go with the document's tables
    tpdf_freeAnnotations(doc);
    tpdf_freeOutlines(doc);
    doc->state = 0;
    // Its record stays out of reuse for a while, entered for good: a pointer kept past
    // tpdf_close is refused. Everything it owns goes now.
    static_assert(alignof(PdfDoc) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "made by a plain new");
    static_assert(sizeof(PdfDoc) <= kRetiredRecordBytes, "the records kept from reuse stay small");
    // The record is marked closed before its destructor runs. retire then gets the bare storage,
    // with a deleter that frees it as plain operator new memory; that is why the destructor is
    // called by hand rather than through delete.
    doc->owner.store(&entry::closedMark, std::memory_order_release);
    doc->~PdfDoc();
    retire(doc, [](void* storage) { ::operator delete(storage); });
}

// A null when returns to a non-fixed time. A date isFileDate refuses fails the call and keeps the
// earlier setting.
void tpdf_setCreationTime(PdfDoc* doc, const struct tm* when) {
    if (!doc || !openForChanges(doc, "tpdf_setCreationTime")) return;
    if (when && !isFileDate(*when)) {
        tpdf_Error(doc, 1, kModule, "tpdf_setCreationTime refused a date out of range");
        failCall(doc);
        return;
    }
    doc->fixedTime = when != nullptr;
    if (when) doc->creationTime = *when;
}

void tpdf_raisePdfVersion(PdfDoc* doc, int major, int minor) {
    // No change when both the current major and minor are at least the ones asked for. For
    // example, 1.7 asked to reach 2.0 becomes 2.0.
    if (!doc || (doc->pdfMinor >= minor && doc->pdfMajor >= major)) return;
    if (!openForChanges(doc, "tpdf_raisePdfVersion")) return;
    doc->pdfMinor = minor;
    doc->pdfMajor = std::max(doc->pdfMajor, major);
}

void tpdf_setCreator(PdfDoc* doc, const char* text) {
    // A null text empties the field, and longer text is cut to 62 characters (126 for keywords).
    if (doc && openForChanges(doc, "tpdf_setCreator")) copyBounded(doc->creator, text, 62);
}
void tpdf_setTitle(PdfDoc* doc, const char* text) {
    if (doc && openForChanges(doc, "tpdf_setTitle")) copyBounded(doc->title, text, 62);
}
void tpdf_setSubject(PdfDoc* doc, const char* text) {
    if (doc && openForChanges(doc, "tpdf_setSubject")) copyBounded(doc->subject, text, 62);
}
void tpdf_setKeywords(PdfDoc* doc, const char* text) {
    if (doc && openForChanges(doc, "tpdf_setKeywords")) copyBounded(doc->keywords, text, 126);
}

int tpdf_setOutputFileName(PdfDoc* doc, const char* name) {
    // Accepts names up to 1022 characters. Naming a file turns memory output off.
    if (!doc || !name || !outputStillToOpen(doc, "tpdf_setOutputFileName")) return -1;
    if (!keepName(doc, "tpdf_setOutputFileName", doc->outputFileName, 1022, name)) return -1;
    doc->outputNameSet = 1;
    doc->memoryOutput = 0;
    return 0;
}

// The pointer is into the document itself, so it is valid only while the document stays open.
const char* tpdf_getOutputFileName(PdfDoc* doc) { return doc ? doc->outputFileName : nullptr; }

void tpdf_setUseStdout(PdfDoc* doc, int flag) {
    if (!doc || !outputStillToOpen(doc, "tpdf_setUseStdout")) return;
    // Turning stdout on also turns memory output off; turning it off leaves memory output as it
    // was.
    doc->toStdout = flag != 0;
    if (flag) doc->memoryOutput = 0;
}

// Each page keeps its content where it was started, and the file is written from one place for
// all pages: the place is chosen before the first page.
void tpdf_setContentInMemory(PdfDoc* doc, int flag) {
    // Asking for the current setting returns at once, with no check at all. Any started page
    // refuses a change.
    if (!doc || doc->contentInMemory == (flag != 0)) return;
    if (!openForChanges(doc, "tpdf_setContentInMemory")) return;
    for (const PdfPage& page : doc->pages) {
        if (page.pageNumber < 0) continue;
        tpdf_Error(doc, 1, kModule,
                   "tpdf_setContentInMemory comes after page %d was started and changes nothing",
                   page.pageNumber);
        failCall(doc);
        return;
    }
    doc->contentInMemory = flag != 0;
}

// Non-finite values are rejected by finiteNumbers; zero or negative values are ignored without a
// report.
void tpdf_setPointsPerInch(PdfDoc* doc, float value) {
    if (doc && openForChanges(doc, "tpdf_setPointsPerInch") &&
        finiteNumbers(doc, "tpdf_setPointsPerInch", {value}) && value > 0.0f)
        doc->pointsPerInch = value;
}

void tpdf_setPageDuration(PdfDoc* doc, float seconds) {
    if (!doc || !finiteNumbers(doc, "tpdf_setPageDuration", {seconds})) return;
    // Applies only to the current page, and only while that page is not finalised.
    PdfPage* page = usedPage(doc, doc->currentPage);
    if (!page || (page->flags & kPageFinalized)) {
        refuseWithoutPage(doc, "tpdf_setPageDuration");
        return;
    }
    page->duration = seconds;
}

void tpdf_setViewerPreferences(PdfDoc* doc, const PdfViewerPreferences* prefs) {
    if (doc && prefs && openForChanges(doc, "tpdf_setViewerPreferences")) doc->viewer = *prefs;
}

const char* tpdf_libraryVersion(void) { return "1.0.0"; }
const char* tpdf_platformName(void) { return "Windows 9x/NT"; }

long tpdf_fileSize(const char* name) {
    struct stat st {};
    // A null name, or a file stat cannot reach, both give 0, the same as an empty file.
    if (!name || stat(name, &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

char* tpdf_appendInt(char* text, int value) {
    if (!text) return text;
    const std::size_t used = std::strlen(text);
    // Text of 250 characters or more is left unchanged. Appending never takes it past 250
    // characters, so the buffer must hold 251 bytes: 248 characters plus 12345 gives "12"
    // appended.
    if (used >= 250) return text;
    char digits[16];
    const int n = format(digits, sizeof digits, "%d", value);
    if (n > 0) copyBounded(text + used, digits, static_cast<int>(std::min<std::size_t>(
                                                     static_cast<std::size_t>(n), 250 - used)));
    return text;
}

int tpdf_isBigEndian(void) {
    // Stores 1 in two bytes and reads the first one. A zero first byte means the high byte comes
    // first, that is big-endian, giving 1.
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0 ? 1 : 0;
}

} // extern "C"

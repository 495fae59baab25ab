/*
 * Takes back what a failed public call wrote and reports what escaped it. The marks are taken
 * lazily: markFileEnd and markTables record sizes only when a call first grows content or a table.
 * takeBack then cuts the content stream and temporary file, drops table entries and their uses on
 * pages, and restores the saved CallState. The rest reports exceptions a guard caught, and refuses
 * documents and records that cannot be entered.
 */
#include "call_guard.h"

#include "document.h"
#include "errors.h"

#include <exception>
#include <new>

namespace tpdf {

namespace {

// Only ever cuts: a vector already at or below size is left as is.
template <class T> void shrink(std::vector<T>& v, std::size_t size) {
    if (v.size() > size) v.resize(size);
}

void takeBackContent(PdfDoc* doc, const CallMark& m) {
    // Nothing is cut unless the call marked content and the same page is still current.
    if (!m.contentMarked || doc->currentPage != m.page) return;
    PdfPage* page = findUsedPage(doc, m.page);
    PdfMemStream* s = m.stream;
    // Cut only while the marked stream is still the current one and has not shrunk below the mark;
    // the new end gets its terminator.
    if (s && doc->currentContent == s && s->count >= m.count) {
        s->count = m.count;
        s->buffer[s->count] = 0;
    }
    // A file that cannot be cut back fails every later read of it, and so the document.
    if (m.file && page && page->tempFile.get() == m.file && m.fileEnd >= 0)
        m.file->cutBack(m.fileEnd);
}

// Entries the call added to the tables go, and so does every page's use of them.
void takeBackEntries(PdfDoc* doc, const CallMark& m) {
    // No mark means the call added nothing to any table.
    if (!m.tablesMarked) return;
    if (PdfPage* page = findUsedPage(doc, m.tablesPage)) {
        shrink(page->fontList, m.fontUses);
        shrink(page->imageList, m.imageUses);
        shrink(page->annotList, m.annotUses);
    }
    // A new entry may be listed by any page, not just the marked one: with 3 fonts marked, index 3
    // is erased from every page's font list.
    const bool fontsAdded = doc->fonts.size() > m.fonts, imagesAdded = doc->images.size() > m.images;
    if (fontsAdded || imagesAdded) {
        const int fonts = static_cast<int>(m.fonts), images = static_cast<int>(m.images);
        for (PdfPage& page : doc->pages) {
            std::erase_if(page.fontList, [fonts](int i) { return i >= fonts; });
            std::erase_if(page.imageList, [images](int i) { return i >= images; });
        }
    }
    shrink(doc->fonts, m.fonts);
    shrink(doc->externalFonts, m.fontInfos);
    shrink(doc->fontInfos, m.fontInfos);
    shrink(doc->descriptors, m.descriptors);
    // Images, annotations and outlines go through their own release helpers, given the counts from
    // the mark.
    releaseImages(doc, m.images);
    releaseAnnotations(doc, m.annots);
    releaseOutlines(doc, m.outlines);
}

void reportFailure(PdfDoc* doc, const char* call, const char* what) noexcept {
    // The call name and exception text are arguments, not part of the format, so a '%' in them is
    // never read as a conversion.
    static const char* const kFormat = "%s failed: %s";
    // A caller's handler that throws in turn is not let through either.
    try {
        if (doc) tpdf_Error(doc, 2, kModule, kFormat, call, what);
        else tpdf_GlobalError(2, kModule, kFormat, call, what);
    } catch (...) {
    }
}

} // namespace

void failCall(PdfDoc* doc) {
    // Outside any call there is nothing to take back, so nothing is marked.
    if (doc && doc->callDepth > 0) doc->callFailed = true;
}

void markFileEnd(PdfDoc* doc) {
    CallMark& m = doc->callMark;
    const PdfPage* page = findUsedPage(doc, m.page);
    // -1 when the page has no temporary file, which makes takeBackContent leave the file alone.
    m.fileEnd = page && page->tempFile ? page->tempFile->size() : -1;
}

void markTables(PdfDoc* doc) {
    CallMark& m = doc->callMark;
    m.tablesMarked = true;
    // Its own page, since tables may first grow on a different page than content did.
    m.tablesPage = doc->currentPage;
    const PdfPage* page = findUsedPage(doc, m.tablesPage);
    m.fontUses = page ? page->fontList.size() : 0;
    m.imageUses = page ? page->imageList.size() : 0;
    m.annotUses = page ? page->annotList.size() : 0;
    m.fonts = doc->fonts.size();
    m.descriptors = doc->descriptors.size();
    m.fontInfos = doc->fontInfos.size(); // the external fonts' metrics are listed in step
    m.images = doc->images.size();
    m.annots = doc->annots.size();
    m.outlines = doc->outlines.size();
}

void CallGuard::takeBack() noexcept {
    PdfDoc* doc = doc_;
    const CallMark& m = doc->callMark;
    takeBackContent(doc, m);
    takeBackEntries(doc, m);
    // Copies back only the CallState part of the document, saved when the outermost call began.
    static_cast<CallState&>(*doc) = m.state;
    // A call that began writing the file cannot take its bytes back: the document stays failed.
    if (doc->finalized == m.finalized) doc->failed = m.failed;
}

// Only the addresses serve, as tokens in PdfDoc::owner; the values are never read.
constinit thread_local const char entry::thisThread = 0;
const char entry::closedMark = 0;

void refuseBusy(const char* call) noexcept {
    tpdf_GlobalError(1, kModule, "%s refused a document that another thread is in a call on", call);
}

void refuseNotOpen(const char* call) noexcept {
    tpdf_GlobalError(1, kModule, "%s refused a document that is not open (closed, or never opened)", call);
}

void CallGuard::refuseEntry(entry::Entry entered) noexcept {
    // Only Busy and Closed reach here: Taken and Nested are let in.
    if (entered == entry::Entry::Closed) {
        refuseClosed();
        return;
    }
    // With doc_ cleared, settle touches nothing, and closedDocument_ makes the call refused and
    // end() false.
    doc_ = nullptr;
    closedDocument_ = true;
    tpdf::refuseBusy(call_);
}

void CallGuard::refuseClosed() noexcept {
    doc_ = nullptr;
    closedDocument_ = true;
    refuseNotOpen(call_);
}

bool recordHeld(const PdfPlotDomain* domain, const char* call) {
    // Null passes, for the call to refuse quietly.
    if (!domain || isOpen(domain)) return true;
    tpdf_GlobalError(1, kModule, "%s refused a plot domain that the library does not hold (freed, or a copy)",
                     call);
    return false;
}

bool recordHeld(const PdfAxis* axis, const char* call) {
    if (!axis || isOpen(axis)) return true;
    tpdf_GlobalError(1, kModule, "%s refused an axis that the library does not hold (freed, or a copy)",
                     call);
    return false;
}

void CallGuard::caught() noexcept {
    try {
        // Rethrows the exception in flight so it can be sorted by type; valid only inside a catch
        // handler.
        throw;
    } catch (const std::bad_alloc&) {
        try {
            // A report that throws in turn is swallowed, so nothing leaves this noexcept function.
            reportNoMemory();
        } catch (...) {
        }
    } catch (const std::exception& e) {
        reportFailure(doc_, call_, e.what());
    } catch (...) {
        reportFailure(doc_, call_, "an unknown exception");
    }
    // Makes end() answer false even when there is no document.
    threw_ = true;
    if (!doc_) return;
    // The outermost guard then takes back everything written under it.
    doc_->callFailed = true;
    // An object half written would pass for a whole file.
    if (doc_->finalized) doc_->failed = true;
}

} // namespace tpdf

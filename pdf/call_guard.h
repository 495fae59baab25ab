// The one guard every public call runs through: no C++ exception leaves the library, and a call
// that fails leaves the document as the same program without the call would have left it.
#pragma once

#include "doc_record.h"
#include "errors.h"
#include "live_records.h"

#include <atomic>
#include <type_traits>

namespace tpdf {

// Marks the document's running call as failed: what it wrote is taken back when it ends.
void failCall(PdfDoc* doc);

// The marks the two below take when a call first writes: the end of the page's temporary file,
// and the sizes of the tables and of the page's lists.
void markFileEnd(PdfDoc* doc);
void markTables(PdfDoc* doc);

// Called before a call first appends to the current page's content: its end is marked then.
inline void noteContentGrowth(PdfDoc* doc) {
    CallMark& m = doc->callMark;
    if (doc->callDepth == 0 || m.contentMarked) return;
    m.contentMarked = true;
    m.page = doc->currentPage;
    m.stream = doc->currentContent;
    m.count = m.stream ? m.stream->count : 0;
    m.file = doc->currentTempFile;
    if (m.file) markFileEnd(doc);
}

// Called before anything is added to the font, descriptor, font-info, image, annotation or
// outline table, or to a page's lists of them: their sizes are marked then.
inline void noteTableGrowth(PdfDoc* doc) {
    if (doc->callDepth > 0 && !doc->callMark.tablesMarked) markTables(doc);
}

namespace entry {
// This thread's token in PdfDoc::owner, and the mark of a closed document.
extern constinit thread_local const char thisThread;
extern const char closedMark;
enum class Entry { Taken, Nested, Busy, Closed };
} // namespace entry

// A public call of this thread enters the document: Taken when this call now has it to itself,
// Nested when a call of this thread is in it already, Busy when another thread's call is, Closed
// when it was closed as this call began. Each call takes the document with one atomic step and
// gives it up as it ends, so a thread finds its own token there only while a call of its own
// is in the document.
inline entry::Entry enterDocument(PdfDoc* doc) noexcept {
    const void* found = nullptr;
    if (doc->owner.compare_exchange_strong(found, &entry::thisThread, std::memory_order_acquire,
                                           std::memory_order_relaxed)) [[likely]]
        return entry::Entry::Taken;
    if (found == &entry::thisThread) return entry::Entry::Nested;
    return found == &entry::closedMark ? entry::Entry::Closed : entry::Entry::Busy;
}
inline void leaveDocument(PdfDoc* doc) noexcept { doc->owner.store(nullptr, std::memory_order_release); }
// Report that `call` refused a document another thread is in, or one that is not open.
void refuseBusy(const char* call) noexcept;
void refuseNotOpen(const char* call) noexcept;

// One public call of a document. Calls made inside it share its fate: only the outermost keeps
// or takes back what all of them wrote. Its reports reach their handlers once it has ended.
// A document that is not open (closed, or never made) is refused before anything is read
// through it; so is one that another thread is in a call on.
class CallGuard {
public:
    CallGuard(PdfDoc* doc, const char* call) noexcept
        : doc_(doc), call_(call), reportMark_(holdReports()) {
        if (!doc_) return;
        if (!isOpen(doc_)) [[unlikely]] {
            refuseClosed();
            return;
        }
        const entry::Entry entered = enterDocument(doc_);
        if (entered > entry::Entry::Nested) [[unlikely]] {
            refuseEntry(entered);
            return;
        }
        entered_ = entered == entry::Entry::Taken;
        outermost_ = doc_->callDepth++ == 0;
        failedBefore_ = doc_->callFailed;
        doc_->callFailed = false;
        if (!outermost_) return;
        CallMark& m = doc_->callMark;
        m.failed = doc_->failed;
        m.finalized = doc_->finalized;
        m.contentMarked = false;
        m.tablesMarked = false;
        m.state = *doc_;
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    ~CallGuard() = default;

    void caught() noexcept; // reports the exception in flight; the call has failed
    bool refused() const noexcept { return closedDocument_; }
    // True when the call stands, false when it failed. Nothing of the call is touched after the
    // handlers of its reports have run: one may have closed the document.
    bool end() noexcept {
        const bool stands = settle();
        releaseReports(reportMark_);
        return stands;
    }

private:
    bool settle() noexcept {
        if (!doc_) return !threw_ && !closedDocument_;
        const bool failed = doc_->callFailed;
        --doc_->callDepth;
        if (!outermost_) {
            doc_->callFailed = failedBefore_ || failed;
        } else if (failed) [[unlikely]] {
            takeBack();
            doc_->callFailed = false;
        }
        if (entered_) leaveDocument(doc_);
        return !failed;
    }
    void takeBack() noexcept;
    void refuseClosed() noexcept;
    void refuseEntry(entry::Entry entered) noexcept;

    PdfDoc* doc_;
    const char* call_;
    std::size_t reportMark_;
    bool failedBefore_ = false;
    bool outermost_ = false;
    bool entered_ = false; // this call took the document, and leaves it as it ends
    bool threw_ = false;
    bool closedDocument_ = false;
};

template <class Body> void guardedCall(PdfDoc* doc, const char* call, Body&& body) noexcept {
    CallGuard guard(doc, call);
    if (guard.refused()) {
        guard.end();
        return;
    }
    try {
        body();
    } catch (...) {
        guard.caught();
    }
    guard.end();
}

// Whether an answer is a refusal: a negative one where the call refuses with -1. (A positive
// answer may be a finding, such as "not listed"; the calls refused with one fail themselves.)
template <class R> bool refusalAnswer(R result, R refused) {
    if constexpr (std::is_integral_v<R> && std::is_signed_v<R>)
        return refused < 0 && result < 0;
    else
        return false;
}

// A failed call answers `refused`; so does one that would have answered 0 (done), or a pointer,
// although it wrote nothing.
template <class Refused, class Body>
auto guardedCall(PdfDoc* doc, const char* call, Refused refused, Body&& body) noexcept {
    using R = std::invoke_result_t<Body&>;
    CallGuard guard(doc, call);
    if (guard.refused()) {
        guard.end();
        return R(refused);
    }
    try {
        const R result = body();
        // A call that answers a refusal has failed, reported or not: whatever it changed is
        // taken back.
        if (refusalAnswer(result, R(refused))) failCall(doc);
        if (guard.end()) return result;
        if constexpr (std::is_arithmetic_v<R>) return result == R{} ? R(refused) : result;
        else return R(refused);
    } catch (...) {
        guard.caught();
    }
    guard.end();
    return R(refused);
}

// A plot domain or axis given as a call's first argument: true for one the library made and
// holds, and for NULL (which the call refuses quietly); otherwise a report that `call` refused
// it (freed, or a copy of one), and false.
bool recordHeld(const PdfPlotDomain* domain, const char* call);
bool recordHeld(const PdfAxis* axis, const char* call);

} // namespace tpdf

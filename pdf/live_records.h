// The documents, plot domains and axes that are open now, and which of them point at which:
// a pointer one record keeps to another is followed only while its target lives, and a record
// that goes makes exactly the records linked to it forget it. No walk over other documents:
// each thread may build its own documents beside the others.
#pragma once

#include "doc_record.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tpdf {

namespace open_records {
// Grows whenever a document closes. A thread that found a document open may trust that answer
// while the count stands: every public call asks, and most ask about the same document.
extern std::atomic<std::uint64_t> closings;
struct LastOpen {
    const PdfDoc* doc = nullptr;
    std::uint64_t closings = 0;
};
extern constinit thread_local LastOpen lastOpen;
bool lookUp(const PdfDoc* doc);
} // namespace open_records

void recordOpened(const PdfDoc* doc);
void recordOpened(const PdfPlotDomain* domain);
void recordOpened(const PdfAxis* axis);
// Each makes the records linked to it forget it (a document's current domain or axis, a
// domain's document, an axis's domain) before it is freed.
void recordClosed(PdfDoc* doc);
void recordClosed(PdfPlotDomain* domain);
void recordClosed(PdfAxis* axis);

inline bool isOpen(const PdfDoc* doc) {
    const open_records::LastOpen& last = open_records::lastOpen;
    if (doc && last.doc == doc &&
        last.closings == open_records::closings.load(std::memory_order_acquire)) [[likely]]
        return true;
    return open_records::lookUp(doc);
}
bool isOpen(const PdfPlotDomain* domain);
bool isOpen(const PdfAxis* axis);

// Gives back the storage of a record that has gone (closed and recordClosed), by `release`,
// once kRetiredRecords records have gone after it: until then no new record is made at its
// address, so a pointer a caller kept past the record's life is refused as gone rather than
// reaching another record, of its own thread or another's. Each record is at most
// kRetiredRecordBytes (what it owns goes as it closes), so what is kept stays within a megabyte.
inline constexpr std::size_t kRetiredRecords = 256;
inline constexpr std::size_t kRetiredRecordBytes = 4096;
void retire(void* storage, void (*release)(void*)) noexcept;

// The domain is a page's own, freed with it; pageOwner of any other domain is NULL.
void markPageDomain(const PdfPlotDomain* domain, const PdfDoc* doc);
const PdfDoc* pageOwner(const PdfPlotDomain* domain);

// Makes a change to what one record keeps of another (a document's current domain or axis, a
// domain's document, an axis's domain) while the registry is held: a record going on another
// thread reads these whole, and only the thread of the record changes them.
void changeLinks(void (*change)(void*), void* what);
template <class Change> void changeLinks(Change&& change) {
    changeLinks([](void* c) { (*static_cast<Change*>(c))(); }, &change);
}

// Notes that the document points at the domain (its current one) or at the axis (its current
// one), or that the axis points at the domain: either one going makes the other forget it.
void link(PdfDoc* doc, PdfPlotDomain* domain);
void link(PdfDoc* doc, PdfAxis* axis);
void link(PdfAxis* axis, PdfPlotDomain* domain);

// The document of a plot domain or axis while both are open, else NULL.
PdfDoc* documentOf(const PdfPlotDomain* domain);
PdfDoc* documentOf(const PdfAxis* axis);

} // namespace tpdf

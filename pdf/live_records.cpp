/*
 * Keeps one process-wide, mutex-guarded map from the address of each open document, plot domain
 * and axis to its kind, the document it is a page domain of (if any), and the records linked to
 * it. recordOpened adds an entry and link joins two entries both ways. recordClosed walks only
 * that record's links, clearing the pointer each linked record keeps to it, then erases the entry.
 * isOpen and documentOf answer from the map, with a per-thread cache of the last document found
 * open, trusted until the global count of closed documents moves. retire keeps freed storage in a
 * fixed ring, so the allocator cannot hand an address out again until that many later records have
 * gone.
 */
#include "live_records.h"

#include "plot_domain.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tpdf {

namespace open_records {
// Bumped after the entry is erased; lookUp reads it before searching the map, so a document closed
// while lookUp runs is either not found or cached with a count that is already stale.
std::atomic<std::uint64_t> closings{0};
// Each thread caches only its own last hit; constinit makes it zero at load, with no per-access
// initialization.
constinit thread_local LastOpen lastOpen;
} // namespace open_records

namespace {

using open_records::closings;

// Stored with each entry so that an address registered as one kind is refused when looked up as
// another.
enum class Kind { Document, Domain, Axis };

struct Entry {
    Kind kind;
    const PdfDoc* pageOwner = nullptr;
    // Kept symmetric by linkRecords and closed: b is in a's links exactly when a is in b's.
    std::vector<void*> links; // the records that point at this one, or that it points at
};

struct Registry {
    std::mutex lock;
    std::unordered_map<const void*, Entry> records;
};

Registry& registry() {
    // A function-local static is built on first use, and the language makes that thread-safe.
    static Registry r;
    return r;
}

// The storage of the last kRetiredRecords records gone, given back oldest first.
struct Retired {
    struct Slot {
        void* storage;
        void (*release)(void*);
    };
    std::mutex lock;
    std::array<Slot, kRetiredRecords> slots{};
    // oldest indexes the earliest retired slot; count runs from 0 to kRetiredRecords.
    std::size_t oldest = 0, count = 0;
};

Retired& retired() {
    static Retired r;
    return r;
}

void opened(const void* record, Kind kind) {
    if (!record) return;
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    // An entry already at this address is replaced by a fresh, unlinked one of the new kind.
    r.records.insert_or_assign(record, Entry{kind, nullptr, {}});
}

bool contains(const void* record, Kind kind) {
    if (!record) return false;
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    const auto it = r.records.find(record);
    return it != r.records.end() && it->second.kind == kind;
}

// `record` (of kind `gone`) is closing: `other` drops what it keeps of it.
void forget(void* other, Kind otherKind, void* record, Kind gone) {
    // Only these three pairings act; a document losing its current domain falls back to its page
    // domain through activateDomainHeld, since the registry lock is already held here.
    if (otherKind == Kind::Document) {
        auto* doc = static_cast<PdfDoc*>(other);
        if (gone == Kind::Domain && doc->currentDomain == record) activateDomainHeld(doc, doc->pageDomain);
        if (gone == Kind::Axis && doc->currentAxis == record) doc->currentAxis = nullptr;
    } else if (otherKind == Kind::Domain && gone == Kind::Document) {
        auto* domain = static_cast<PdfPlotDomain*>(other);
        if (domain->doc == record) domain->doc = nullptr;
    } else if (otherKind == Kind::Axis && gone == Kind::Domain) {
        auto* axis = static_cast<PdfAxis*>(other);
        if (axis->domain == record) axis->domain = nullptr;
    }
}

void closed(void* record, Kind kind) {
    if (!record) return;
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    const auto it = r.records.find(record);
    if (it == r.records.end()) return;
    // Each linked record drops its back-link before it forgets this one; the entry is erased only
    // after the loop, which still iterates its links.
    for (void* other : it->second.links) {
        const auto linked = r.records.find(other);
        if (linked == r.records.end()) continue;
        std::erase(linked->second.links, record);
        forget(other, linked->second.kind, record, kind);
    }
    r.records.erase(it);
    // Release pairs with the acquire loads in isOpen and lookUp.
    if (kind == Kind::Document) closings.fetch_add(1, std::memory_order_release);
}

void linkRecords(void* a, void* b) {
    if (!a || !b) return;
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    const auto ia = r.records.find(a), ib = r.records.find(b);
    if (ia == r.records.end() || ib == r.records.end()) return;
    std::vector<void*>& la = ia->second.links;
    // Links are symmetric, so checking a's side alone refuses a duplicate on both sides.
    if (std::find(la.begin(), la.end(), b) != la.end()) return;
    la.push_back(b);
    ib->second.links.push_back(a);
}

} // namespace

// Once full, the oldest slot is popped and refilled. With 256 slots, oldest 0 and count 256: slot
// 0 is due, oldest becomes 1, and the new pair goes to (1 + 255) % 256 = 0.
void retire(void* storage, void (*release)(void*)) noexcept {
    if (!storage) return;
    Retired& r = retired();
    Retired::Slot due{nullptr, nullptr};
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        if (r.count == kRetiredRecords) {
            due = r.slots[r.oldest];
            r.oldest = (r.oldest + 1) % kRetiredRecords;
            --r.count;
        }
        r.slots[(r.oldest + r.count) % kRetiredRecords] = {storage, release};
        ++r.count;
    }
    // release runs after the lock is dropped, so it does not hold up other retire calls and may
    // itself call retire.
    if (due.storage) due.release(due.storage);
}

void recordOpened(const PdfDoc* doc) { opened(doc, Kind::Document); }
void recordOpened(const PdfPlotDomain* domain) { opened(domain, Kind::Domain); }
void recordOpened(const PdfAxis* axis) { opened(axis, Kind::Axis); }
void recordClosed(PdfDoc* doc) { closed(doc, Kind::Document); }
void recordClosed(PdfPlotDomain* domain) { closed(domain, Kind::Domain); }
void recordClosed(PdfAxis* axis) { closed(axis, Kind::Axis); }

bool open_records::lookUp(const PdfDoc* doc) {
    if (!doc) return false;
    const std::uint64_t now = closings.load(std::memory_order_acquire);
    if (!contains(doc, Kind::Document)) return false;
    // Caches the count read before the search, not after, so a close during the search is never
    // cached as current.
    lastOpen = {doc, now};
    return true;
}

bool isOpen(const PdfPlotDomain* domain) { return contains(domain, Kind::Domain); }
bool isOpen(const PdfAxis* axis) { return contains(axis, Kind::Axis); }

void markPageDomain(const PdfPlotDomain* domain, const PdfDoc* doc) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    const auto it = r.records.find(domain);
    // A domain that is not registered is ignored.
    if (it != r.records.end()) it->second.pageOwner = doc;
}

const PdfDoc* pageOwner(const PdfPlotDomain* domain) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    const auto it = r.records.find(domain);
    return it == r.records.end() ? nullptr : it->second.pageOwner;
}

// closed on another thread reads these pointers in forget under the same lock, so it never sees a
// half-made change. change must not call anything here that takes the registry lock, as std::mutex
// is not recursive.
void changeLinks(void (*change)(void*), void* what) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    change(what);
}

void link(PdfDoc* doc, PdfPlotDomain* domain) { linkRecords(doc, domain); }
void link(PdfDoc* doc, PdfAxis* axis) { linkRecords(doc, axis); }
void link(PdfAxis* axis, PdfPlotDomain* domain) { linkRecords(axis, domain); }

namespace {
// documentOf with the registry held.
PdfDoc* documentHeld(const Registry& r, const PdfPlotDomain* domain) {
    if (!domain) return nullptr;
    const auto it = r.records.find(domain);
    if (it == r.records.end() || it->second.kind != Kind::Domain || !domain->doc) return nullptr;
    // A domain's document forgets it as it closes: an open domain names an open document.
    return r.records.count(domain->doc) ? domain->doc : nullptr;
}
} // namespace

PdfDoc* documentOf(const PdfPlotDomain* domain) {
    if (!domain) return nullptr;
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    return documentHeld(r, domain);
}

// One look under one hold: the axis open, then its domain's document.
PdfDoc* documentOf(const PdfAxis* axis) {
    if (!axis) return nullptr;
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    const auto it = r.records.find(axis);
    if (it == r.records.end() || it->second.kind != Kind::Axis) return nullptr;
    // documentHeld, not documentOf: the lock is already held.
    return documentHeld(r, axis->domain);
}

} // namespace tpdf

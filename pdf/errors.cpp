#include "errors.h"

#include "c_format.h"
#include "call_guard.h"
#include "doc_record.h"
#include "live_records.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {
PdfGlobalErrorHandler globalHandler = nullptr;

// A report made while a public call runs, kept for its handler until the call has ended.
struct HeldReport {
    PdfDoc* doc; // NULL for the global handler
    PdfErrorHandler docHandler;
    PdfGlobalErrorHandler globalHandler;
    int level;
    bool hasModule;
    std::string module;
    std::string message;
    std::size_t times = 1; // the same report made again by the call, one after another or not
};

// Public calls running on this thread, and the reports they made. A handler runs only once the
// call that reported has ended (taken back whole, or kept whole): whatever it then does, even
// closing the document or leaving by longjmp, meets no call half done.
// Their count stands apart (held_reports::count): a thread-local of a type of its own is reached
// through a check that every call would pay for.
thread_local std::deque<HeldReport> heldReports;
using tpdf::held_reports::callsRunning;

// How far back a report is looked for among the running call's: a call that repeats a report
// (a mesh of a million lines on a page that takes none) repeats it among a few others.
constexpr std::size_t kRepeatWindow = 16;

bool sameReport(const HeldReport& r, PdfDoc* doc, PdfErrorHandler docHandler,
                PdfGlobalErrorHandler global, int level, const char* module, const char* message) {
    return r.doc == doc && r.docHandler == docHandler && r.globalHandler == global &&
           r.level == level && r.hasModule == (module != nullptr) &&
           (!module || r.module == module) && r.message == message;
}

// The running call's report like this one, counted once more; false when it has none lately.
bool countRepeat(PdfDoc* doc, PdfErrorHandler docHandler, PdfGlobalErrorHandler global, int level,
                 const char* module, const char* message) {
    const std::size_t start = tpdf::held_reports::callStart;
    const std::size_t end = heldReports.size();
    if (start >= end) return false;
    const std::size_t from = end - start > kRepeatWindow ? end - kRepeatWindow : start;
    for (std::size_t i = end; i-- > from;) {
        HeldReport& r = heldReports[i];
        if (!sameReport(r, doc, docHandler, global, level, module, message)) continue;
        ++r.times;
        return true;
    }
    return false;
}

void holdReport(PdfDoc* doc, PdfErrorHandler docHandler, PdfGlobalErrorHandler global, int level,
                const char* module, const char* format, va_list args) {
    char message[4096];
    (void)tpdf::formatMessageV(message, sizeof message, format, args); // a cut message still tells
    if (countRepeat(doc, docHandler, global, level, module, message)) return;
    heldReports.push_back(
        HeldReport{doc, docHandler, global, level, module != nullptr, module ? module : "", message});
    tpdf::held_reports::count = heldReports.size();
}

// A report on its way to its handler: taken off the held ones first, and owning nothing, so a
// handler that never returns leaves nothing of it behind.
struct Delivery {
    PdfDoc* doc;
    PdfErrorHandler docHandler;
    PdfGlobalErrorHandler globalHandler;
    int level;
    bool hasModule;
    char module[1024];
    char message[4096 + 32]; // the text, and how often it was made
};

void takeReport(std::size_t index, Delivery& d) {
    const HeldReport& r = heldReports[index];
    d.doc = r.doc;
    d.docHandler = r.docHandler;
    d.globalHandler = r.globalHandler;
    d.level = r.level;
    d.hasModule = r.hasModule;
    tpdf::copyBounded(d.module, r.module.c_str(), sizeof d.module - 1);
    tpdf::copyBounded(d.message, r.message.c_str(), 4095);
    if (r.times > 1) {
        const std::size_t at = std::strlen(d.message);
        std::snprintf(d.message + at, sizeof d.message - at, " (%zu times)", r.times);
    }
    heldReports.erase(heldReports.begin() + static_cast<std::ptrdiff_t>(index));
    tpdf::held_reports::count = heldReports.size();
}

void callDocHandler(const Delivery& d, const char* format, ...) {
    va_list args;
    va_start(args, format);
    d.docHandler(d.doc, d.level, d.hasModule ? d.module : nullptr, format, args);
    va_end(args);
}

void callGlobalHandler(const Delivery& d, const char* format, ...) {
    va_list args;
    va_start(args, format);
    d.globalHandler(d.level, d.hasModule ? d.module : nullptr, format, args);
    va_end(args);
}

[[gnu::noinline]] void deliver(const Delivery& d, std::uintptr_t* frame) noexcept;

void deliver(const Delivery& d, std::uintptr_t* frame) noexcept {
    // Below the frame that holds the delivery (and its buffers): a call of the handler's is
    // deeper still, and one made after a longjmp out of it is made above.
    if (frame) *frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    try {
        // A document that an earlier handler closed takes no more reports.
        if (d.doc && tpdf::isOpen(d.doc)) callDocHandler(d, "%s", d.message);
        else if (!d.doc) callGlobalHandler(d, "%s", d.message);
    } catch (...) {
        // A caller's handler that throws is not let through either.
    }
}

void printReport(int level, const char* module, const char* format, va_list args) {
    char message[2048];
    va_list copy;
    va_copy(copy, args);
    (void)tpdf::formatMessageV(message, sizeof message, format, copy); // a cut message still tells
    va_end(copy);
    if (module && *module) std::fprintf(stderr, "%s: ", module);
    std::fprintf(stderr, "%s.\n", message);
    std::fflush(stderr);
    if (level < 0) std::exit(level);
}
} // namespace

extern "C" {

// Installed by the library itself, under these names: a caller comparing handlers sees them.
void tpdf_defaultErrorHandler(PdfDoc*, int level, const char* module, const char* format,
                              va_list args) {
    printReport(level, module, format, args);
}

void tpdf_defaultGlobalErrorHandler(int level, const char* module, const char* format,
                                    va_list args) {
    printReport(level, module, format, args);
}

PdfErrorHandler tpdf_setErrorHandler(PdfDoc* doc, PdfErrorHandler handler) {
    if (!doc) return nullptr;
    PdfErrorHandler previous = doc->errorHandler;
    doc->errorHandler = handler;
    return previous;
}

PdfGlobalErrorHandler tpdf_setGlobalErrorHandler(PdfGlobalErrorHandler handler) {
    PdfGlobalErrorHandler previous = globalHandler;
    globalHandler = handler;
    return previous;
}

void tpdf_Error(PdfDoc* doc, int level, const char* module, const char* format, ...) {
    // A caller's own report on a document it closed reaches no handler.
    if (!format || (callsRunning == 0 && !tpdf::isOpen(doc)) || !doc || !doc->errorHandler) return;
    va_list args;
    va_start(args, format);
    if (callsRunning > 0) holdReport(doc, doc->errorHandler, nullptr, level, module, format, args);
    else doc->errorHandler(doc, level, module, format, args);
    va_end(args);
}

void tpdf_GlobalError(int level, const char* module, const char* format, ...) {
    if (!globalHandler || !format) return;
    va_list args;
    va_start(args, format);
    if (callsRunning > 0) holdReport(nullptr, nullptr, globalHandler, level, module, format, args);
    else globalHandler(level, module, format, args);
    va_end(args);
}

} // extern "C"

namespace tpdf {

constinit thread_local int held_reports::callsRunning = 0;
constinit thread_local std::size_t held_reports::count = 0;

constinit thread_local std::size_t held_reports::callStart = 0;

namespace {
// The deliveries running on this thread, innermost last: the frame that calls their handler,
// and where their reports begin among the held ones. One whose frame is gone from the stack
// was left by a handler's longjmp. Deeper ones than kDeliveries run unlisted: their reports then
// go with the innermost listed one.
constexpr int kDeliveries = 64;
struct Delivering {
    std::uintptr_t frame;
    std::size_t mark;
};
constinit thread_local std::array<Delivering, kDeliveries> deliveries{};
constinit thread_local int deliveriesListed = 0;

// The innermost listed delivery goes, and the reports it had still to give.
void dropInnermostDelivery() noexcept {
    const std::size_t mark = deliveries[static_cast<std::size_t>(--deliveriesListed)].mark;
    if (heldReports.size() > mark) heldReports.resize(mark);
    tpdf::held_reports::count = heldReports.size();
}
} // namespace

// Each report is taken off before its handler runs. A handler's own calls deliver theirs as they
// end, and the rest of this delivery waits for the handler to return; a handler that never
// returns leaves the rest undelivered, which the next call of this thread made outside it drops
// (settleLeftovers), or this delivery once a handler it ran is done.
[[gnu::noinline]] void held_reports::deliverFrom(std::size_t mark) noexcept {
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Deliveries listed below this frame were left by longjmp after their last report.
    while (deliveriesListed > 0 &&
           frame >= deliveries[static_cast<std::size_t>(deliveriesListed - 1)].frame)
        --deliveriesListed;
    const int listed = deliveriesListed;
    std::uintptr_t* deliveringFrame = nullptr;
    if (listed < kDeliveries) {
        deliveries[static_cast<std::size_t>(listed)] = {frame, mark};
        deliveringFrame = &deliveries[static_cast<std::size_t>(listed)].frame;
        deliveriesListed = listed + 1;
    }
    while (heldReports.size() > mark) {
        Delivery d;
        takeReport(mark, d);
        deliver(d, deliveringFrame);
        while (deliveriesListed > listed + 1) dropInnermostDelivery(); // left by longjmp
    }
    if (deliveriesListed > listed) deliveriesListed = listed;
}

[[gnu::noinline]] void held_reports::settleLeftovers() noexcept {
    // The stack grows down: a delivery whose frame is not above this one's has gone.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    while (deliveriesListed > 0 &&
           here >= deliveries[static_cast<std::size_t>(deliveriesListed - 1)].frame)
        dropInnermostDelivery();
    if (deliveriesListed == 0) {
        heldReports = {};
        count = 0;
    }
}

void reportNoMemory() { tpdf_GlobalError(-2, "TarvexPDF malloc", "Memory allocation failure"); }

void reportRefusedNumber(PdfDoc* doc, const char* call, bool notFinite) {
    const char* format = notFinite ? "%s refused a number that is not finite"
                                   : "%s refused a number beyond what PDF readers take";
    if (doc) tpdf_Error(doc, 1, kModule, format, call);
    else tpdf_GlobalError(1, kModule, format, call);
    failCall(doc);
}

bool numbersFit(PdfDoc* doc, const char* call, std::initializer_list<double> values,
                NumberForm form) {
    for (const double v : values) {
        const NumberCheck check = checkNumber(v, form);
        if (check == NumberCheck::Fits) continue;
        reportRefusedNumber(doc, call, check == NumberCheck::NotFinite);
        return false;
    }
    return true;
}

bool integerNumbers(PdfDoc* doc, const char* call, std::initializer_list<double> values) {
    return numbersFit(doc, call, values, NumberForm::Integer);
}

void copyBounded(char* dest, const char* text, int maxChars) {
    if (!dest) return;
    std::size_t n = text ? std::strlen(text) : 0;
    if (n > static_cast<std::size_t>(maxChars)) n = static_cast<std::size_t>(maxChars);
    if (n) std::memcpy(dest, text, n);
    dest[n] = '\0';
}

bool keepName(PdfDoc* doc, const char* call, char* field, int maxChars, const char* name) {
    if (name && std::strlen(name) <= static_cast<std::size_t>(maxChars)) {
        copyBounded(field, name, maxChars);
        return true;
    }
    static const char* const kFormat = "%s refused a name longer than %d characters";
    if (doc) tpdf_Error(doc, 1, kModule, kFormat, call, maxChars);
    else tpdf_GlobalError(1, kModule, kFormat, call, maxChars);
    failCall(doc);
    return false;
}

char* duplicateText(const char* text) {
    if (!text) return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy) {
        reportNoMemory();
        return nullptr;
    }
    std::memcpy(copy, text, n);
    return copy;
}

} // namespace tpdf

// Reports shared by every unit of the library.
#pragma once

#include "c_format.h"
#include "tpdf.h"

#include <cstddef>
#include <initializer_list>

namespace tpdf {

inline constexpr const char* kModule = "TarvexPDF";

namespace held_reports {
extern constinit thread_local int callsRunning; // public calls running on this thread
extern constinit thread_local std::size_t count; // reports they made, not yet delivered
extern constinit thread_local std::size_t callStart; // where the outermost call's reports begin
void deliverFrom(std::size_t mark) noexcept;
void settleLeftovers() noexcept;
} // namespace held_reports

// A public call begins on this thread: reports wait for it to end. Returns the mark to give
// releaseReports as it ends, which then, for the outermost call, calls the handlers of the
// reports made since. Reports still held as an outermost call begins are either those a handler
// is being given now, the call coming from that handler (they wait for it to return), or those
// of a handler that left by longjmp: the frame that delivered them is gone from the stack, and
// they are dropped, so none outlives one call.
inline std::size_t holdReports() noexcept {
    using namespace held_reports;
    if (callsRunning++ == 0) {
        if (count != 0) [[unlikely]]
            settleLeftovers();
        callStart = count;
    }
    return count;
}
inline void releaseReports(std::size_t mark) noexcept {
    if (--held_reports::callsRunning > 0 || held_reports::count <= mark) [[likely]]
        return;
    held_reports::deliverFrom(mark);
}

// "Memory allocation failure" through the global handler (level -2).
void reportNoMemory();

// True when every value is a number readers take in that form; otherwise reports the first
// that is not, as finiteNumbers and integerNumbers below do, and fails the running call.
bool numbersFit(PdfDoc* doc, const char* call, std::initializer_list<double> values,
                NumberForm form);

// True when every value is a number readers take as a real: finite and within about +-3.4e38.
// Otherwise reports (through the document's handler, or the global one without a document)
// that the call was refused: such a number has no PDF form, so the caller then writes and
// keeps nothing, and the running call fails whole.
// Checked where it is called, as every drawing operator calls it; only a refusal goes further.
inline bool finiteNumbers(PdfDoc* doc, const char* call, std::initializer_list<double> values) {
    for (const double v : values)
        if (checkNumber(v, NumberForm::Real) != NumberCheck::Fits) [[unlikely]]
            return numbersFit(doc, call, values, NumberForm::Real);
    return true;
}
// The same for values written as integers: within 32 bits once rounded.
bool integerNumbers(PdfDoc* doc, const char* call, std::initializer_list<double> values);

// Reports that call refused a number: not finite, or beyond what readers take.
void reportRefusedNumber(PdfDoc* doc, const char* call, bool notFinite);

// Copies text into a fixed array, keeping at most maxChars characters and always ending it.
void copyBounded(char* dest, const char* text, int maxChars);

// Copies a name (of a file or folder) into a fixed field when it fits whole, keeping at most
// maxChars characters. A name that does not fit is refused with a report for `call`, which then
// fails: cut short, it would name another file.
bool keepName(PdfDoc* doc, const char* call, char* field, int maxChars, const char* name);

// A malloc'ed copy of text (NULL in, NULL out); reports when memory runs out.
char* duplicateText(const char* text);

} // namespace tpdf

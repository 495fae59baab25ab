// The conversions content and object lines use most ("%d", "%s", "%%", "%f" with a precision),
// written directly: the same bytes as printf under the "C" locale, at a fraction of its cost.
#pragma once

#include "c_format.h"

#include <cstdarg>
#include <cstddef>

namespace tpdf {

// The largest precision formatFixed writes itself.
inline constexpr int kMaxFixedPrecision = 9;

// Writes value as printf's "%.*f" writes it under the "C" locale, rounding to nearest with ties
// to even. Returns the length (buffer NUL-terminated), or -1, with the buffer untouched, when
// the value is not finite, not below 2^64 in magnitude, the precision outside 0 to
// kMaxFixedPrecision, the rounding mode another, or the buffer too small: printf's business.
int formatFixed(char* buffer, std::size_t size, double value, int precision);

// What formatLineV returns when the format holds anything else than its conversions.
inline constexpr int kNotPlainLine = -3;

// Formats a format made only of text, "%%", "%d", "%s" (not a null one) and "%f" or "%.Nf"
// (values formatFixed writes), the way vsnprintf would: the length, or kTextTooLong when the text
// did not fit (the buffer then holds the cut text). kNotPlainLine, having read some of args, for any
// other format or value: the caller then formats with printf from its own copy of the arguments.
int formatLineV(char* buffer, std::size_t size, const char* format, va_list args);

} // namespace tpdf

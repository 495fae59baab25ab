/*
 * Writes printf-style text with the C locale in force, so a decimal point is always '.', and reads
 * numbers back the same way. formatV first walks the format over a copy of the arguments, checking
 * that each number it will write is one readers take, and refuses the whole line otherwise.
 * formatInC then tries the quicker formatLineV and falls back to vsnprintf under a CLocaleScope.
 * formatNumber trims fixed four-place output, and readNumberToken and parseBox accept only plain
 * signed decimals with no exponent.
 */
#include "c_format.h"

#include "fixed_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tpdf {

namespace {

locale_t cLocale() {
    // Made once per process and never freed; newlocale gives a null locale on failure, which
    // CLocaleScope checks before switching.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The 32-bit signed range, so a %d or %u value beyond it refuses the whole line.
bool fitsInteger(long long v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Only '#' changes what is checked: it keeps the point in %f and %g output.
bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }
bool isLength(char c) {
    return c == 'h' || c == 'l' || c == 'L' || c == 'j' || c == 'z' || c == 't';
}

// The arguments as one object, so that helpers can take them in turn.
struct Arguments {
    va_list list;
};

// A precision of -1 means none was given, and floatingFits then uses printf's default of 6.
struct Conversion {
    bool alternate = false;
    int precision = -1;
    char length = 0; // 'H' hh, 'h', 'l', 'q' ll, 'L', 'j', 'z', 't', or 0
    char type = 0;
};

// Reads one conversion after its '%', taking any '*' width or precision from args.
const char* readConversion(const char* p, Arguments& args, Conversion& c) {
    while (isFlag(*p)) c.alternate |= *p++ == '#';
    // A '*' width takes an int argument that is dropped, since width only pads and never changes
    // the digits; it must still be taken so later arguments line up.
    if (*p == '*') {
        (void)va_arg(args.list, int);
        ++p;
    }
    while (isDigit(*p)) ++p;
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            c.precision = va_arg(args.list, int);
            ++p;
        } else {
            c.precision = 0;
            while (isDigit(*p)) c.precision = c.precision * 10 + (*p++ - '0');
        }
    }
    if (p[0] == 'h' && p[1] == 'h') c.length = 'H', p += 2;
    else if (p[0] == 'l' && p[1] == 'l') c.length = 'q', p += 2;
    else if (isLength(*p)) c.length = *p++;
    // At a format that ends right after '%', type is '\0' and p stays on the terminator, so the
    // caller's loop ends and its default case refuses the line.
    c.type = *p;
    return *p ? p + 1 : p;
}

long long signedArgument(Arguments& args, char length) {
    switch (length) {
    case 'l': return va_arg(args.list, long);
    case 'q': return va_arg(args.list, long long);
    case 'j': return static_cast<long long>(va_arg(args.list, std::intmax_t));
    case 'z': return static_cast<long long>(va_arg(args.list, std::size_t));
    case 't': return static_cast<long long>(va_arg(args.list, std::ptrdiff_t));
    // Covers 'H', 'h' and no length, because char and short arguments arrive promoted to int
    // through '...'.
    default: return va_arg(args.list, int);
    }
}

unsigned long long unsignedArgument(Arguments& args, char length) {
    switch (length) {
    case 'l': return va_arg(args.list, unsigned long);
    case 'q': return va_arg(args.list, unsigned long long);
    case 'j': return va_arg(args.list, std::uintmax_t);
    case 'z': return va_arg(args.list, std::size_t);
    case 't': return static_cast<unsigned long long>(va_arg(args.list, std::ptrdiff_t));
    default: return va_arg(args.list, unsigned);
    }
}

// Whether a floating conversion of v writes a number readers take.
bool floatingFits(const Conversion& c, double v) {
    // Checked as a real first, whatever the conversion, so a value readers refuse fails before its
    // text is looked at.
    if (checkNumber(v, NumberForm::Real) != NumberCheck::Fits) return false;
    const int precision = c.precision < 0 ? 6 : c.precision;
    if (c.type == 'f' || c.type == 'F') {
        // With no point written, the text reads as an integer: %.0f of 3.7 writes "3", so v must
        // also pass the integer check, while %#.0f writes "3.", which reads as a real.
        const bool integer = precision == 0 && !c.alternate;
        return !integer || checkNumber(v, NumberForm::Integer) == NumberCheck::Fits;
    }
    if (c.type != 'g' && c.type != 'G') return false; // exponent or hexadecimal forms
    // %g may switch to an exponent, such as "1e+20" for 1e20, which readNumberToken refuses, so
    // the text is written here and read back.
    char token[512];
    const int n = c.alternate ? std::snprintf(token, sizeof token, "%#.*g", precision, v)
                              : std::snprintf(token, sizeof token, "%.*g", precision, v);
    // Failed or cut-off text is refused rather than judged from part of it.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof token) return false;
    double value = 0;
    bool integer = false;
    return readNumberToken(token, token + n, &value, &integer);
}

// True when every number the format writes is one readers take.
bool numbersFit(const char* format, Arguments& args) {
    for (const char* p = format; *p;) {
        if (*p++ != '%') continue;
        // "%%" writes a percent sign and takes no argument.
        if (*p == '%') {
            ++p;
            continue;
        }
        Conversion c;
        p = readConversion(p, args, c);
        switch (c.type) {
        case 'd': case 'i':
            if (!fitsInteger(signedArgument(args, c.length))) return false;
            break;
        case 'u':
            if (unsignedArgument(args, c.length) > INT32_MAX) return false;
            break;
        // These write no number that needs checking, but their arguments are taken so each later
        // conversion reads its own.
        case 'o': case 'x': case 'X': (void)unsignedArgument(args, c.length); break;
        case 'c': (void)va_arg(args.list, int); break;
        case 's': (void)va_arg(args.list, const char*); break;
        case 'p': (void)va_arg(args.list, void*); break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
            // A long double is narrowed to double for the check only; the text itself comes from
            // the untouched arguments.
            const double v = c.length == 'L' ? static_cast<double>(va_arg(args.list, long double))
                                             : va_arg(args.list, double);
            if (!floatingFits(c, v)) return false;
            break;
        }
        default: return false; // %n, or a conversion nothing here writes
        }
    }
    return true;
}

} // namespace

// previous_ stays null when the C locale could not be made, and the destructor then restores
// nothing.
CLocaleScope::CLocaleScope() : previous_(cLocale() ? uselocale(cLocale()) : nullptr) {}

CLocaleScope::~CLocaleScope() {
    if (previous_) uselocale(previous_);
}


namespace {
// What vsnprintf writes under the "C" locale; the common lines without it, as it costs the
// most of writing a page.
int formatInC(char* buffer, std::size_t size, const char* format, va_list args) {
    va_list plain;
    // formatLineV consumes a copy, so args is still whole for vsnprintf when the line is not a
    // plain one.
    va_copy(plain, args);
    const int written = formatLineV(buffer, size, format, plain);
    va_end(plain);
    if (written != kNotPlainLine) return written;
    CLocaleScope c;
    const int n = std::vsnprintf(buffer, size, format, args);
    // Truncated output counts as failure, not as a shorter line.
    if (n < 0 || static_cast<std::size_t>(n) >= size) return kTextTooLong;
    return n;
}
} // namespace

// Takes no number check: message text may hold any number.
int formatMessageV(char* buffer, std::size_t size, const char* format, va_list args) {
    // With no room even for the terminator nothing can be written.
    if (size == 0) return kTextTooLong;
    return formatInC(buffer, size, format, args);
}

int formatV(char* buffer, std::size_t size, const char* format, va_list args) {
    if (size == 0) return kTextTooLong;
    Arguments check;
    // The check consumes its own copy, so formatInC still reads every argument from the start.
    va_copy(check.list, args);
    const bool fit = numbersFit(format, check);
    va_end(check.list);
    if (!fit) {
        // A refused line leaves an empty string rather than old buffer contents.
        buffer[0] = '\0';
        return kNumberRefused;
    }
    return formatInC(buffer, size, format, args);
}

int format(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = formatV(buffer, size, format, args);
    va_end(args);
    return n;
}

int formatNumber(char* buffer, std::size_t size, double value) {
    // 2.5 gives "2.5000", trimmed to "2.5"; 3.0 gives "3.", which becomes "3" when 3 fits as an
    // integer and "3.0" otherwise.
    int n = format(buffer, size, "%.4f", value);
    // A refusal or error code passes straight through.
    if (n <= 0) return n;
    while (buffer[n - 1] == '0') --n;
    if (buffer[n - 1] == '.') {
        if (checkNumber(value, NumberForm::Integer) == NumberCheck::Fits) --n;
        else ++n; // keeps the "0" after the point
    }
    buffer[n] = '\0';
    // A small negative value can trim to "-0", which is rewritten as "0".
    if (std::strcmp(buffer, "-0") == 0) return format(buffer, size, "0");
    return n;
}

// Takes an optional sign, then digits with at most one point and no exponent: "-.5" is taken,
// "1e5" and "." are not. Nothing is written through value or integer unless the token is taken.
bool readNumberToken(const char* begin, const char* end, double* value, bool* integer) {
    const char* p = begin;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    int digits = 0, points = 0;
    for (; p < end; ++p) {
        if (isDigit(*p)) ++digits;
        else if (*p != '.' || ++points > 1) return false;
    }
    if (digits == 0) return false;
    // The range need not end in a terminator, so strtod reads a copy that stops at end.
    const std::string token(begin, end);
    double v = 0;
    {
        CLocaleScope c;
        v = std::strtod(token.c_str(), nullptr);
    }
    const NumberForm form = points == 0 ? NumberForm::Integer : NumberForm::Real;
    if (checkNumber(v, form) != NumberCheck::Fits) return false;
    if (value) *value = v;
    if (integer) *integer = points == 0;
    return true;
}

// Reads exactly four blank-separated numbers with nothing after them, such as "0 0 612 792". On
// failure, the numbers read before it are already in out.
bool parseBox(const char* text, double out[4]) {
    if (!text) return false;
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        while (isBlank(*p)) ++p;
        const char* begin = p;
        while (*p && !isBlank(*p)) ++p;
        if (!readNumberToken(begin, p, &out[i], nullptr)) return false;
    }
    while (isBlank(*p)) ++p;
    return *p == '\0';
}

} // namespace tpdf

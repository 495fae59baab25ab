#include "fixed_format.h"

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tpdf {

namespace {

// 128 bits hold a 53-bit mantissa times 10^9 with room to spare.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kPowersOfTen[kMaxFixedPrecision + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// The decimal digits of v, written backwards from end; returns where they begin.
char* digitsBefore(char* end, std::uint64_t v) {
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

// A finite, non-negative value split into its integral part and its decimals rounded to
// precision places (as a count of 10^-precision), exactly as the binary value stands.
struct FixedParts {
    std::uint64_t integral = 0;
    std::uint64_t decimals = 0;
};

// False when the value's integral part does not fit 64 bits.
bool splitFixed(double value, int precision, FixedParts& parts) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>(bits >> 52);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    // value = mantissa * 2^exponent
    const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int exponent = (biased == 0 ? 1 : biased) - 1075;
    if (exponent >= 0) {
        if (exponent > 11) return false;
        parts.integral = mantissa << exponent;
        return true;
    }
    const int shift = -exponent;
    const std::uint64_t scale = kPowersOfTen[precision];
    // What stays below the point, times 10^precision: below 2^83, so that a shift of 84 or
    // more leaves it under one half of the last place.
    std::uint64_t below = mantissa;
    if (shift < 64) {
        parts.integral = mantissa >> shift;
        below = mantissa & ((std::uint64_t{1} << shift) - 1);
    }
    if (shift >= 84) return true;
    const Wide scaled = static_cast<Wide>(below) * scale;
    std::uint64_t decimals = static_cast<std::uint64_t>(scaled >> shift);
    const Wide rest = scaled - (static_cast<Wide>(decimals) << shift);
    const Wide half = Wide{1} << (shift - 1);
    // The last digit written: a decimal when there are some, else the integral part's.
    const bool lastOdd = precision > 0 ? (decimals & 1) != 0 : (parts.integral & 1) != 0;
    if (rest > half || (rest == half && lastOdd)) ++decimals;
    if (decimals == scale) {
        decimals = 0;
        ++parts.integral;
    }
    parts.decimals = decimals;
    return true;
}

// The text so far, cut as vsnprintf cuts it when the buffer is too small.
class LineText {
public:
    LineText(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

    void put(const char* text, std::size_t length) {
        if (length_ < size_ - 1) {
            const std::size_t room = size_ - 1 - length_;
            std::memcpy(buffer_ + length_, text, length < room ? length : room);
        }
        length_ += length;
    }

    int finish() {
        const bool fits = length_ < size_;
        buffer_[fits ? length_ : size_ - 1] = '\0';
        return fits ? static_cast<int>(length_) : kTextTooLong;
    }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
};

void putInteger(LineText& line, int value) {
    char digits[16];
    char* const end = digits + sizeof digits;
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
                                              : static_cast<std::uint64_t>(value);
    char* begin = digitsBefore(end, magnitude);
    if (value < 0) *--begin = '-';
    line.put(begin, static_cast<std::size_t>(end - begin));
}

// Room for a sign, 20 integral digits, the point and the decimals.
constexpr std::size_t kFixedTextSize = 1 + 20 + 1 + kMaxFixedPrecision;

// Writes a finite value backwards to end as "%.*f" writes it when rounding to nearest, with a
// precision of 0 to kMaxFixedPrecision; returns where the text begins, or nullptr when the
// integral part does not fit 64 bits.
char* fixedBefore(char* end, double value, int precision) {
    FixedParts parts;
    if (!splitFixed(std::fabs(value), precision, parts)) return nullptr;
    char* begin = end;
    if (precision > 0) {
        begin = digitsBefore(end, parts.decimals);
        while (end - begin < precision) *--begin = '0';
        *--begin = '.';
    }
    begin = digitsBefore(begin, parts.integral);
    if (std::signbit(value)) *--begin = '-';
    return begin;
}

} // namespace

int formatFixed(char* buffer, std::size_t size, double value, int precision) {
    if (precision < 0 || precision > kMaxFixedPrecision || !std::isfinite(value)) return -1;
    if (std::fegetround() != FE_TONEAREST) return -1;
    char text[kFixedTextSize];
    char* const end = text + sizeof text;
    const char* begin = fixedBefore(end, value, precision);
    if (!begin) return -1;
    const auto length = static_cast<std::size_t>(end - begin);
    if (length >= size) return -1;
    std::memcpy(buffer, begin, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

int formatLineV(char* buffer, std::size_t size, const char* format, va_list args) {
    if (size == 0) return kTextTooLong;
    // printf rounds in the current rounding mode; only the default one is written here.
    if (std::fegetround() != FE_TONEAREST) return kNotPlainLine;
    LineText line(buffer, size);
    for (const char* p = format; *p;) {
        const char* percent = std::strchr(p, '%');
        if (!percent) {
            line.put(p, std::strlen(p));
            break;
        }
        line.put(p, static_cast<std::size_t>(percent - p));
        p = percent + 1;
        if (*p == '%') {
            line.put("%", 1);
            ++p;
        } else if (*p == 'd') {
            putInteger(line, va_arg(args, int));
            ++p;
        } else if (*p == 's') {
            const char* text = va_arg(args, const char*);
            if (!text) return kNotPlainLine;
            line.put(text, std::strlen(text));
            ++p;
        } else {
            int precision = 6;
            if (*p == '.' && p[1] >= '0' && p[1] <= '9' && p[2] == 'f') {
                precision = p[1] - '0';
                p += 2;
            }
            if (*p != 'f') return kNotPlainLine;
            ++p;
            const double value = va_arg(args, double);
            if (!std::isfinite(value)) return kNotPlainLine;
            char number[kFixedTextSize];
            char* const end = number + sizeof number;
            const char* begin = fixedBefore(end, value, precision);
            if (!begin) return kNotPlainLine;
            line.put(begin, static_cast<std::size_t>(end - begin));
        }
    }
    return line.finish();
}

} // namespace tpdf

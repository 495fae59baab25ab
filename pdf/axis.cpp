// Axes along plot domains: creation, settings and drawing of line, ticks, labels and title.
#include "c_format.h"
#include "call_guard.h"
#include "calendar.h"
#include "doc_record.h"
#include "errors.h"
#include "live_records.h"
#include "output.h"
#include "plot_domain.h"
#include "record_checks.h"
#include "ticks.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

using namespace tpdf;

namespace {

constexpr double kPi = 3.141592654;

// A label text whole, however long its number or month name: a label cut short would show
// another value.
std::string labelText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Measures the text first with a vsnprintf into no buffer, then makes a string of exactly that
// size and formats again with size + 1, so the terminating null lands in the string's own buffer.
// For example, "%d:%d" with 5 and 30 measures 4 and writes "5:30". A negative count yields an
// empty string, which callers treat as nothing to draw.
std::string labelText(const char* format, ...) {
    // The scope object lives until return, so both formatting passes run inside it.
    CLocaleScope c;
    va_list args, count;
    va_start(args, format);
    // A va_list is used up by the measuring pass, so that pass gets a copy and args stays fresh
    // for the real write.
    va_copy(count, args);
    const int n = std::vsnprintf(nullptr, 0, format, count);
    va_end(count);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// True when format consumes exactly one double and nothing else.
bool isNumberFormat(const char* format) {
    // Each '%' other than "%%" must be one floating conversion with optional flags, digits for
    // width, a precision and one 'l'. So "%.2f" and "%8.3lg" pass, while "%d", "%s", "%*f" and "%f
    // %f" fail.
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        // "%%" prints a percent sign and takes no argument, so it is skipped without counting. A
        // lone trailing '%' stops on the terminator here and is refused by the check below.
        if (*++p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p == '.') {
            ++p;
            while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        }
        if (*p == 'l') ++p;
        // A '*' width or precision also lands here and is refused, since it would take an int
        // argument before the double.
        if (!*p || !std::strchr("aAeEfFgG", *p)) return false;
        ++conversions;
    }
    // A format with no conversion at all, such as "x", also fails.
    return conversions == 1;
}

// The old string is freed only once a copy exists. A null text or a failed copy leaves the field
// as it was.
void replaceText(char*& field, const char* text) {
    if (!text) return;
    char* copy = duplicateText(text);
    if (!copy) return;
    std::free(field);
    field = copy;
}

// calloc starts every field not set below at zero or null, including title, numberFormat, range,
// tick steps and domain. Number and time axes share these defaults.
PdfAxis* newAxis(float angle, float length, int kind) {
    auto* axis = static_cast<PdfAxis*>(std::calloc(1, sizeof(PdfAxis)));
    if (!axis) {
        reportNoMemory();
        return nullptr;
    }
    axis->magic = TPDF_AXIS_MAGIC;
    axis->angle = angle;
    axis->kind = kind;
    axis->length = length;
    axis->lineWidth = 1.0f;
    axis->majorTicksOn = axis->minorTicksOn = 1;
    axis->majorTickLength = 10.0f;
    axis->minorTickLength = 5.0f;
    axis->majorTickWidth = 2.0f;
    axis->minorTickWidth = 1.0f;
    // An axis between 60 and 120 degrees counts as upright. Its ticks use placement 0 (from
    // -length to 0) and its labels placement 2 (above the line). Any other angle puts ticks from 0
    // to length and labels below.
    const bool upright = angle > 60.0f && angle < 120.0f;
    axis->tickPlacement = upright ? 0 : 2;
    axis->labelPlacement = upright ? 2 : 0;
    axis->thirdTickFlag = 1;
    axis->labelDistance = 7.0f;
    axis->labelFontSize = 12.0f;
    axis->horizontalLabels = 1;
    axis->labelFont = duplicateText("Helvetica");
    axis->labelEncoding = duplicateText("MacRomanEncoding");
    axis->titleDistance = 7.0f;
    axis->titleFontSize = 18.0f;
    axis->logTickMask = 1022;
    axis->logLabelMask = 2;
    // The record is registered before the copy check, so the failure path goes through the same
    // tpdf_freeAxis as any other axis.
    recordOpened(axis);
    if (!axis->labelFont || !axis->labelEncoding) {
        tpdf_freeAxis(axis);
        return nullptr;
    }
    return axis;
}

// Span of a tick across the axis line, in the rotated frame where the line runs along y = 0.
struct TickExtent {
    double low, high;
};

// Placement 0 hangs the tick on the negative side, 1 centres it, and any other value puts it on
// the positive side. With length 10 this gives -10..0, -5..5 or 0..10.
TickExtent tickExtent(const PdfAxis* axis, double length) {
    if (axis->tickPlacement == 0) return {-length, 0};
    if (axis->tickPlacement == 1) return {-length / 2, length / 2};
    return {0, length};
}

// Places a label of width w at axis position p; centred labels are shifted by half their width.
void placeLabel(PdfDoc* doc, const PdfAxis* axis, const char* text, double p, double tickLength,
                bool centred) {
    const double w = tpdf_stringWidth(doc, text);
    const double h = w / 2;
    const double a = axis->angle * kPi / 180.0;
    const double size = axis->labelFontSize;
    const TickExtent t = tickExtent(axis, tickLength);
    // Only placement 0 is below the line; every other value puts labels above.
    const bool below = axis->labelPlacement == 0;
    double x = 0, y = 0;
    if (axis->horizontalLabels) {
        // With the text turned by -angle on an upright axis, the text runs back toward the line,
        // so a label above starts a full width farther out. Below, with t.low = -10, distance 7
        // and size 12: y = -10 - 7 - 7.2 = -24.2, and labelExtent = -26.7.
        y = below ? t.low - axis->labelDistance - 0.6 * size : t.high + axis->labelDistance + w;
        // Each label overwrites labelExtent, and tpdf_drawAxisTitle places the title beyond it. So
        // the last label drawn decides where the title sits.
        doc->labelExtent = static_cast<float>(below ? y - 2.5 : y + 4.0);
        x = centred ? p - (std::cos(a) * h + std::sin(a) * 0.3 * size)
                    : p - (std::sin(a) * 0.3 * size + 0.25 * size);
        tpdf_textAt(doc, static_cast<float>(x), static_cast<float>(y), -axis->angle, text);
    } else {
        y = below ? t.low - axis->labelDistance - 0.6 * size : t.high + axis->labelDistance;
        doc->labelExtent = static_cast<float>(below ? y : y + size);
        // Unturned text: a centred label starts half its width before the tick, and an uncentred
        // one starts a quarter of the font size before it.
        x = centred ? p - h : p - 0.25 * size;
        tpdf_textAt(doc, static_cast<float>(x), static_cast<float>(y), 0.0f, text);
    }
}

// An axis of more ticks than anyone could draw is refused whole rather than drawn without them.
void tooManyTicks(PdfDoc* doc) {
    tpdf_Error(doc, 1, kModule, "The tick steps of this axis give more ticks than can be drawn");
    failCall(doc);
}

// All ticks from start, step by step up to the tolerant maximum, go into one path. That path is
// stroked once at the given width, and it is stroked even after the too-many-ticks error.
// Positions come from tpdf_axisPosition, so tpdf_drawAxis must have set currentAxis and axisScale
// first.
void strokedTicks(PdfDoc* doc, PdfAxis* axis, float width, float length, double start,
                  double step) {
    tpdf_lineWidth(doc, width);
    if (!walkSteps(start, step, withTolerance(axis->max), [&](double v) {
            tpdf_drawTick(doc, axis, tpdf_axisPosition(doc, static_cast<float>(v)), length);
        }))
        tooManyTicks(doc);
    tpdf_strokePath(doc);
}

// Opens a text object in the label font; every caller closes it with tpdf_endText after its
// labels.
void beginLabels(PdfDoc* doc, const PdfAxis* axis) {
    tpdf_beginText(doc, 0);
    tpdf_setFont(doc, axis->labelFont, axis->labelEncoding, axis->labelFontSize);
}

float timeSpan(PdfAxis* axis) {
    // Copies are passed so tpdf_timeDifference, which takes non-const pointers, cannot alter the
    // axis's stored times.
    struct tm start = axis->startTime, end = axis->endTime;
    return tpdf_timeDifference(&start, &end);
}

// Refuses what would loop forever, divide by zero or write a number that is not finite.
bool axisIsDrawable(const PdfAxis* axis) {
    // std::isfinite rejects NaN and infinities. Requiring max != min keeps the division in
    // tpdf_drawAxis's axisScale finite.
    const bool range = std::isfinite(axis->min) && std::isfinite(axis->max) &&
                       axis->max != axis->min && std::isfinite(axis->length);
    // A log axis takes log10 of both ends, so both must be positive. Written as !(x > 0), the test
    // also rejects NaN.
    if (!range || (axis->kind == 1 && !(axis->min > 0 && axis->max > 0))) {
        tpdf_GlobalError(1, kModule, "Axis range is empty or not usable");
        return false;
    }
    if (axis->kind == 0 && (!(axis->majorStep > 0) || !(axis->minorStep > 0))) {
        tpdf_GlobalError(1, kModule, "Axis tick steps must be numbers greater than 0");
        return false;
    }
    // The domain is dereferenced without a null test; tpdf_drawAxis checks axis->domain before
    // calling.
    const PdfPlotDomain* d = axis->domain;
    // The sums are checked too, because two finite floats can add up to infinity. The last value
    // is the far end of the line that tpdf_drawAxis draws.
    return finiteNumbers(nullptr, "tpdf_drawAxis",
                         {axis->angle, axis->offsetX, axis->offsetY, axis->lineWidth,
                          axis->majorTickLength, axis->minorTickLength, axis->majorTickWidth,
                          axis->minorTickWidth, axis->labelDistance, axis->labelFontSize,
                          axis->titleDistance, axis->titleFontSize, d->x, d->y, d->width,
                          d->height, d->x + axis->offsetX, d->y + axis->offsetY,
                          axis->length, axis->length + 0.5 * axis->majorTickWidth});
}

} // namespace

extern "C" {

// Only a linear axis (kind 0) gets steps from niceTicks. If niceTicks fails, the steps stay zero
// from calloc, and tpdf_drawAxis refuses the axis until tpdf_setAxisTickSteps sets them. A log
// axis needs no steps, since its ticks come from walkDecades.
PdfAxis* tpdf_createAxis(float angle, float length, int kind, float min, float max) {
    PdfAxis* axis = newAxis(angle, length, kind);
    if (!axis) return nullptr;
    axis->min = min;
    axis->max = max;
    axis->numberFormat = duplicateText("%g");
    if (!axis->numberFormat) {
        tpdf_freeAxis(axis);
        return nullptr;
    }
    NiceTicks t{};
    if (kind == 0 && niceTicks(min, max, t)) {
        axis->majorStart = static_cast<float>(t.majorStart);
        axis->majorStep = static_cast<float>(t.majorStep);
        axis->minorStart = static_cast<float>(t.minorStart);
        axis->minorStep = static_cast<float>(t.minorStep);
    }
    return axis;
}

PdfAxis* tpdf_createTimeAxis(float angle, float length, int kind, const struct tm* start,
                             const struct tm* end) {
    // Both times are checked before anything is allocated, so a refused call leaves nothing to
    // free.
    if (!start || !end || !usableTime(*start, "tpdf_createTimeAxis") ||
        !usableTime(*end, "tpdf_createTimeAxis"))
        return nullptr;
    PdfAxis* axis = newAxis(angle, length, kind);
    if (!axis) return nullptr;
    axis->startTime = *start;
    axis->endTime = *end;
    normalizedTime(axis->startTime, "tpdf_createTimeAxis");
    normalizedTime(axis->endTime, "tpdf_createTimeAxis");
    // The axis runs from 0 to the span between the two times, and labels are placed with the same
    // measure. numberFormat stays null, so tpdf_drawAxisNumber draws nothing for a time axis.
    axis->min = 0.0f;
    axis->max = timeSpan(axis);
    axis->monthNames = 1;
    axis->twoDigitYear = 1;
    // 99 matches no minute, hour, day or month, so the first label always takes its full form.
    axis->lastMinute = axis->lastHour = axis->lastDay = axis->lastMonth = 99;
    axis->lastYear = 0;
    return axis;
}

// Frees the owned strings and unregisters the record. It then clears the magic value set in
// newAxis and passes the storage with a deleter to retire instead of freeing it here. The
// static_assert keeps PdfAxis within kRetiredRecordBytes at compile time.
void tpdf_freeAxis(PdfAxis* axis) {
    if (!axisSound("tpdf_freeAxis", axis)) return;
    std::free(axis->title);
    std::free(axis->titleFont);
    std::free(axis->titleEncoding);
    std::free(axis->numberFormat);
    std::free(axis->labelFont);
    std::free(axis->labelEncoding);
    recordClosed(axis);
    axis->magic = 0;
    static_assert(sizeof(PdfAxis) <= kRetiredRecordBytes);
    retire(axis, [](void* storage) { std::free(storage); });
}

void tpdf_attachAxis(PdfAxis* axis, PdfPlotDomain* domain, float offsetX, float offsetY) {
    if (!axis) return;
    // A null domain is accepted and detaches the axis, which tpdf_drawAxis then refuses. A
    // non-null domain must still be open.
    if (domain && !isOpen(domain)) {
        tpdf_GlobalError(1, kModule,
                         "tpdf_attachAxis refused a plot domain that the library does not hold (freed, or a copy)");
        return;
    }
    link(axis, domain);
    changeLinks([axis, domain] { axis->domain = domain; });
    axis->offsetX = offsetX;
    // The offsets are added to the domain origin when tpdf_drawAxis sets up its matrix.
    axis->offsetY = offsetY;
}

void tpdf_setAxisTicks(PdfAxis* axis, int majorOn, int minorOn, int thirdFlag) {
    if (!axis) return;
    // Only zero and nonzero matter for the two tick switches in this file's drawing code.
    axis->majorTicksOn = majorOn;
    axis->minorTicksOn = minorOn;
    axis->thirdTickFlag = thirdFlag;
}

void tpdf_setAxisLabels(PdfAxis* axis, int tickPlacement, int labelPlacement,
                        int horizontalLabels, int horizontalTitle) {
    if (!axis) return;
    // No range check here: tickExtent treats any value other than 0 and 1 as the positive side,
    // and placeLabel treats any value other than 0 as above.
    axis->tickPlacement = tickPlacement;
    axis->labelPlacement = labelPlacement;
    axis->horizontalLabels = horizontalLabels;
    axis->horizontalTitle = horizontalTitle;
}

void tpdf_setAxisTickLengths(PdfAxis* axis, float lineWidth, float majorLength,
                             float minorLength, float majorWidth, float minorWidth) {
    // No checks here; axisIsDrawable tests all five for finiteness at draw time.
    if (!axis) return;
    axis->lineWidth = lineWidth;
    axis->majorTickLength = majorLength;
    axis->minorTickLength = minorLength;
    axis->majorTickWidth = majorWidth;
    axis->minorTickWidth = minorWidth;
}

int tpdf_setAxisTickSteps(PdfAxis* axis, float majorStart, float majorStep, float minorStart,
                          float minorStep) {
    if (!axis) return -1;
    // All four values must be finite, and both steps must be above 0. Written as !(x > 0), the
    // test also rejects NaN. On refusal the previous steps stay.
    if (!(majorStep > 0) || !(minorStep > 0) || !std::isfinite(majorStep) ||
        !std::isfinite(minorStep) || !std::isfinite(majorStart) || !std::isfinite(minorStart)) {
        tpdf_GlobalError(1, kModule, "Axis tick steps must be numbers greater than 0");
        return -1;
    }
    axis->majorStart = majorStart;
    axis->majorStep = majorStep;
    axis->minorStart = minorStart;
    axis->minorStep = minorStep;
    return 0;
}

void tpdf_setLogAxisTickMask(PdfAxis* axis, int mask) {
    // tpdf_drawLogTicks tests each point's bit n in this mask.
    if (axis) axis->logTickMask = mask;
}

void tpdf_setLogAxisLabelMask(PdfAxis* axis, int mask) {
    // tpdf_drawLogLabels tests each point's bit n in this mask, in the same way as the tick mask.
    if (axis) axis->logLabelMask = mask;
}

void tpdf_setAxisFontEncoded(PdfAxis* axis, const char* numberFormat, const char* fontName,
                             float size, const char* encoding) {
    if (!axisSound("tpdf_setAxisFontEncoded", axis)) return;
    // A refused format is reported and the old one kept, but the font, encoding and size below
    // still change. A null format keeps the old one through replaceText.
    if (numberFormat && !isNumberFormat(numberFormat)) {
        tpdf_GlobalError(1, kModule, "Axis number format must take exactly one number: %s",
                         numberFormat);
    } else {
        replaceText(axis->numberFormat, numberFormat);
    }
    replaceText(axis->labelFont, fontName);
    // A null font name keeps the current font, but a null encoding resets the encoding to
    // MacRomanEncoding rather than keeping it.
    replaceText(axis->labelEncoding, encoding ? encoding : "MacRomanEncoding");
    axis->labelFontSize = size;
}

void tpdf_setAxisFont(PdfAxis* axis, const char* numberFormat, const char* fontName, float size) {
    tpdf_setAxisFontEncoded(axis, numberFormat, fontName, size, nullptr);
}

void tpdf_setTimeAxisFontEncoded(PdfAxis* axis, int monthNames, int twoDigitYear,
                                 const char* fontName, float size, const char* encoding) {
    if (!axisSound("tpdf_setTimeAxisFontEncoded", axis)) return;
    replaceText(axis->labelFont, fontName);
    replaceText(axis->labelEncoding, encoding ? encoding : "MacRomanEncoding");
    axis->labelFontSize = size;
    axis->monthNames = monthNames;
    axis->twoDigitYear = twoDigitYear;
}

void tpdf_setTimeAxisFont(PdfAxis* axis, int monthNames, int twoDigitYear, const char* fontName,
                          float size) {
    tpdf_setTimeAxisFontEncoded(axis, monthNames, twoDigitYear, fontName, size, nullptr);
}

void tpdf_setAxisTitle(PdfAxis* axis, const char* title, const char* fontName,
                       const char* encoding, float size) {
    // All three strings are required or nothing changes. Title, font and encoding are set
    // together, which tpdf_drawAxisTitle relies on. The size is not checked here.
    if (!axisSound("tpdf_setAxisTitle", axis) || !title || !fontName || !encoding) return;
    replaceText(axis->title, title);
    replaceText(axis->titleFont, fontName);
    replaceText(axis->titleEncoding, encoding);
    axis->titleFontSize = size;
}

int tpdf_setMonthNames(PdfDoc* doc, const char* const names[12]) {
    // names must point to twelve entries. Each one is copied into the document's std::string
    // slots, and a null entry becomes an empty name. The function returns 0 whether or not
    // anything was copied.
    if (!doc || !names) return 0;
    for (int i = 0; i < 12; ++i)
        doc->monthNames[static_cast<std::size_t>(i)] = names[i] ? names[i] : "";
    return 0;
}

int tpdf_freeMonthNames(PdfDoc* doc) {
    if (doc)
        for (std::string& name : doc->monthNames) name.clear();
    return 0;
}

int tpdf_drawAxis(PdfAxis* axis) {
    if (!axisSound("tpdf_drawAxis", axis)) return -1;
    if (!axis->domain) {
        tpdf_GlobalError(1, kModule, "Axis is not attached to a plot domain");
        return -1;
    }
    PdfDoc* doc = domainDocument(axis->domain);
    if (!doc || !axisIsDrawable(axis)) return -1;
    link(doc, axis);
    // tpdf_axisPosition reads currentAxis, so it must point here before any tick or label is
    // placed.
    changeLinks([doc, axis] { doc->currentAxis = axis; });
    const double a = axis->angle * kPi / 180.0;
    tpdf_writeRaw(doc, "\n% Axis starts here \n");
    tpdf_saveState(doc);
    // The matrix rotates by the axis angle and moves the origin to the domain corner plus the
    // offset. From here on the line runs along +x from 0 to length, and ticks extend along y.
    tpdf_concatMatrix(doc, static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)),
                      static_cast<float>(-std::sin(a)), static_cast<float>(std::cos(a)),
                      axis->domain->x + axis->offsetX, axis->domain->y + axis->offsetY);
    // Value-to-position scale, for example length 400 over range 0 to 50 gives 8, so value 12.5
    // maps to 100.
    doc->axisScale = axis->length / (static_cast<double>(axis->max) - axis->min);
    if (axis->kind == 1) {
        // The log bounds are computed once per draw; tpdf_axisPosition maps log values between
        // them.
        doc->axisLogMin = std::log10(static_cast<double>(axis->min));
        doc->axisLogMax = std::log10(static_cast<double>(axis->max));
    }
    // Until a label is drawn, a title sits off the tick side of the line.
    const TickExtent t = tickExtent(axis, axis->majorTickLength);
    doc->labelExtent = static_cast<float>(axis->labelPlacement == 0 ? t.low : t.high);

    // Labels and titles are plain text, whatever the document's hex-text setting.
    const int hexText = doc->hexText;
    // The saved setting is put back after tpdf_restoreState, and no early return lies between the
    // two.
    doc->hexText = 0;
    tpdf_lineWidth(doc, axis->lineWidth);
    // The line reaches half a major tick width past each end, so the thickest ticks at 0 and at
    // length sit fully on it. With width 2 it runs from -1 to length + 1.
    tpdf_pointMove(doc, -0.5f * axis->majorTickWidth, 0.0f);
    tpdf_pointLine(doc, axis->length + 0.5f * axis->majorTickWidth, 0.0f);
    tpdf_strokePath(doc);
    // A kind other than 0, 1 or 2 draws only the line and the title.
    switch (axis->kind) {
    case 0:
        tpdf_drawLinearTicks(doc, axis);
        tpdf_drawLinearLabels(doc, axis);
        break;
    case 1:
        tpdf_drawLogTicks(doc, axis);
        tpdf_drawLogLabels(doc, axis);
        break;
    case 2:
        tpdf_drawTimeAxisTicks(doc, axis);
        tpdf_drawTimeLabels(doc, axis);
        break;
    default: break;
    }
    // The title comes after the labels because it reads the labelExtent they leave behind.
    tpdf_drawAxisTitle(doc, axis);
    tpdf_restoreState(doc);
    doc->hexText = hexText;
    return 0;
}

float tpdf_axisPosition(PdfDoc* doc, float value) {
    // Without a current axis the result is 0. A time axis uses the linear formula with the scale
    // from the last tpdf_drawAxis.
    if (!doc || !doc->currentAxis) return 0.0f;
    const PdfAxis* axis = doc->currentAxis;
    if (axis->kind != 1) return static_cast<float>((value - axis->min) * doc->axisScale);
    if (value <= 0 || doc->axisLogMax == doc->axisLogMin) return 0.0f;
    // For range 1 to 1000 on length 300, value 10 maps to 300 * (1 - 0) / 3 = 100. Non-positive
    // values map to 0.
    return static_cast<float>(axis->length * (std::log10(static_cast<double>(value)) - doc->axisLogMin) /
                              (doc->axisLogMax - doc->axisLogMin));
}

// Only adds a segment to the current path; the caller sets the width and strokes.
void tpdf_drawTick(PdfDoc* doc, PdfAxis* axis, float position, float length) {
    if (!doc || !axisSound("tpdf_drawTick", axis)) return;
    const TickExtent t = tickExtent(axis, length);
    tpdf_pointMove(doc, position, static_cast<float>(t.low));
    tpdf_pointLine(doc, position, static_cast<float>(t.high));
}

void tpdf_drawLinearTicks(PdfDoc* doc, PdfAxis* axis) {
    if (!doc || !axisSound("tpdf_drawLinearTicks", axis)) return;
    // Minor ticks are stroked first, so major ticks at the same positions are drawn over them.
    if (axis->minorTicksOn)
        strokedTicks(doc, axis, axis->minorTickWidth, axis->minorTickLength, axis->minorStart,
                     axis->minorStep);
    if (axis->majorTicksOn)
        strokedTicks(doc, axis, axis->majorTickWidth, axis->majorTickLength, axis->majorStart,
                     axis->majorStep);
}

void tpdf_drawLogTicks(PdfDoc* doc, PdfAxis* axis) {
    if (!doc || !axisSound("tpdf_drawLogTicks", axis)) return;
    // Each point is stroked on its own, because the width changes between major (n == 1) and minor
    // points.
    walkDecades(axis->min, axis->max, [&](int n, double v) {
        if (!tpdf_bitIsSet(axis->logTickMask, n)) return;
        const bool major = n == 1;
        tpdf_lineWidth(doc, major ? axis->majorTickWidth : axis->minorTickWidth);
        tpdf_drawTick(doc, axis, tpdf_axisPosition(doc, static_cast<float>(v)),
                      major ? axis->majorTickLength : axis->minorTickLength);
        tpdf_strokePath(doc);
    });
}

void tpdf_drawTimeAxisTicks(PdfDoc* doc, PdfAxis* axis) {
    if (!doc || !axisSound("tpdf_drawTimeAxisTicks", axis)) return;
    int units[2], steps[2];
    const float span = timeSpan(axis);
    // Slot 1 gets the unit and step that tpdf_drawTimeLabels also uses for its labels, so index 1
    // is the major pass and index 0 the minor one.
    tpdf_timeTicks(span, &units[0], &units[1], &steps[0], &steps[1]);
    const int on[2] = {axis->minorTicksOn, axis->majorTicksOn};
    const float widths[2] = {axis->minorTickWidth, axis->majorTickWidth};
    const float lengths[2] = {axis->minorTickLength, axis->majorTickLength};
    for (int pass = 0; pass < 2; ++pass) {
        if (!on[pass]) continue;
        tpdf_lineWidth(doc, widths[pass]);
        walkTime(axis->startTime, span, units[pass], steps[pass], [&](double v, struct tm&) {
            tpdf_drawTick(doc, axis, tpdf_axisPosition(doc, static_cast<float>(v)), lengths[pass]);
        });
        tpdf_strokePath(doc);
    }
}

void tpdf_drawLinearLabels(PdfDoc* doc, PdfAxis* axis) {
    if (!doc || !axisSound("tpdf_drawLinearLabels", axis)) return;
    beginLabels(doc, axis);
    // Labels go only at major steps, using the same tolerant maximum as the major ticks. The text
    // object is closed even after the error.
    if (!walkSteps(axis->majorStart, axis->majorStep, withTolerance(axis->max),
                   [&](double v) { tpdf_drawAxisNumber(doc, axis, v, axis->majorTickLength); }))
        tooManyTicks(doc);
    tpdf_endText(doc);
}

void tpdf_drawLogLabels(PdfDoc* doc, PdfAxis* axis) {
    if (!doc || !axisSound("tpdf_drawLogLabels", axis)) return;
    beginLabels(doc, axis);
    walkDecades(axis->min, axis->max, [&](int n, double v) {
        if (tpdf_bitIsSet(axis->logLabelMask, n))
            tpdf_drawAxisNumber(doc, axis, v, axis->majorTickLength);
    });
    tpdf_endText(doc);
}

void tpdf_drawTimeLabels(PdfDoc* doc, PdfAxis* axis) {
    if (!doc || !axisSound("tpdf_drawTimeLabels", axis)) return;
    // The remembered fields are reset on each call, so a second draw does not continue from the
    // last label of an earlier one.
    axis->lastMinute = axis->lastHour = axis->lastDay = axis->lastMonth = 99;
    axis->lastYear = 1900;
    beginLabels(doc, axis);
    int unit = 0, step = 0;
    const float span = timeSpan(axis);
    tpdf_timeTicks(span, nullptr, &unit, nullptr, &step);
    // walkTime passes its running time by reference, and tpdf_drawTimeLabel normalises it in
    // place.
    walkTime(axis->startTime, span, unit, step, [&](double v, struct tm& running) {
        tpdf_drawTimeLabel(doc, axis, static_cast<float>(v), &running, unit, axis->majorTickLength);
    });
    tpdf_endText(doc);
}

void tpdf_drawAxisNumber(PdfDoc* doc, PdfAxis* axis, double value, float tickLength) {
    // The format is checked again at draw time. Any failing or missing format, as on a time axis,
    // draws nothing and reports nothing.
    if (!doc || !axisSound("tpdf_drawAxisNumber", axis) || !axis->numberFormat ||
        !isNumberFormat(axis->numberFormat))
        return;
    // The format was checked to take exactly one double when it was set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::string text = labelText(axis->numberFormat, value);
#pragma GCC diagnostic pop
    // Every conversion writes something: nothing is printf's refusal (a width beyond what it counts).
    if (text.empty()) {
        tpdf_Error(doc, 1, kModule, "Axis label cannot be written with the number format %s",
                   axis->numberFormat);
        failCall(doc);
        return;
    }
    // Log labels are cut to the length of the string that tpdf_trimZeros returns.
    if (axis->kind == 1) text.resize(std::strlen(tpdf_trimZeros(text.data())));
    placeLabel(doc, axis, text.c_str(), tpdf_axisPosition(doc, static_cast<float>(value)), tickLength, true);
}

void tpdf_drawTimeLabel(PdfDoc* doc, PdfAxis* axis, float days, struct tm* time, int unit,
                        float tickLength) {
    // An empty month name is used when none were set. Minutes and seconds print without zero
    // padding, so 10:00 shows as "10:0".
    if (!doc || !axisSound("tpdf_drawTimeLabel", axis) || !time ||
        !normalizedTime(*time, "tpdf_drawTimeLabel"))
        return;
    // The month index wraps into 0..11 even when negative; -1 gives (-1 + 12) % 12 = 11.
    const char* month = doc->monthNames[static_cast<std::size_t>((time->tm_mon % 12 + 12) % 12)].c_str();
    const int fullYear = time->tm_year + 1900;
    char twoDigits[8];
    const std::string year = axis->twoDigitYear ? tpdf_twoDigitYear(fullYear, 1, twoDigits)
                                                : std::to_string(fullYear);
    std::string text;
    switch (unit) {
    case 0:
        if (time->tm_min != axis->lastMinute) text = labelText("%d:%d", time->tm_min, time->tm_sec);
        else text = labelText("%d", time->tm_sec);
        break;
    // For example, labels at 9:45, 10:00 and 10:15 read "9:45" (lastHour starts at 99), then
    // "10:0" (the hour changed), then "15".
    case 1:
        if (time->tm_hour != axis->lastHour) text = labelText("%d:%d", time->tm_hour, time->tm_min);
        else text = labelText("%d", time->tm_min);
        break;
    case 2:
        if (time->tm_mday != axis->lastDay) text = labelText("%d [%d]", time->tm_hour, time->tm_mday);
        else text = labelText("%d", time->tm_hour);
        break;
    case 3:
        if (time->tm_mon != axis->lastMonth) {
            if (axis->monthNames) text = labelText("%s %d", month, time->tm_mday);
            else text = labelText("%d/%d", time->tm_mon + 1, time->tm_mday);
        } else if (time->tm_mday <= 29) {
            text = labelText("%d", time->tm_mday);
        }
        break;
    case 4:
        if (time->tm_year != axis->lastYear) {
            if (axis->monthNames) text = labelText("%s %s", month, year.c_str());
            else text = labelText("%d/%s", time->tm_mon + 1, year.c_str());
        } else if (axis->monthNames) {
            text = month;
        } else {
            text = labelText("%d", time->tm_mon + 1);
        }
        break;
    // Any unit above 4 labels the year alone.
    default: text = year; break;
    }
    // Days 30 and 31 inside a month get no label at all rather than an empty one.
    if (!text.empty()) placeLabel(doc, axis, text.c_str(), tpdf_axisPosition(doc, days), tickLength, false);
    // The fields are remembered after every call, even when no label was placed, so the next call
    // compares against this time.
    axis->lastMinute = time->tm_min;
    axis->lastHour = time->tm_hour;
    axis->lastDay = time->tm_mday;
    axis->lastMonth = time->tm_mon;
    axis->lastYear = time->tm_year;
}

void tpdf_drawAxisTitle(PdfDoc* doc, PdfAxis* axis) {
    if (!doc || !axisSound("tpdf_drawAxisTitle", axis) || !axis->title) return;
    tpdf_beginText(doc, 0);
    tpdf_setFont(doc, axis->titleFont, axis->titleEncoding, axis->titleFontSize);
    const double w = tpdf_stringWidth(doc, axis->title);
    const double h = w / 2;
    const double a = axis->angle * kPi / 180.0;
    const double size = axis->titleFontSize;
    // A log axis is centred on the geometric mean: range 1 to 100 gives 1 * sqrt(100) = 10, the
    // middle of the log scale. Other kinds use the midpoint.
    const double centre = axis->kind == 1
                              ? axis->min * std::sqrt(static_cast<double>(axis->max) / axis->min)
                              : axis->min + (static_cast<double>(axis->max) - axis->min) * 0.5;
    const double p = tpdf_axisPosition(doc, static_cast<float>(centre));
    double y = axis->labelPlacement == 0 ? doc->labelExtent - axis->titleDistance - 0.6 * size
                                         : doc->labelExtent + axis->titleDistance;
    // A horizontal title above the line starts a full width farther out, for the same reason as
    // the labels in placeLabel.
    if (axis->labelPlacement != 0 && axis->horizontalTitle) y += w;
    if (axis->horizontalTitle) {
        const double x = p - (std::cos(a) * h + std::sin(a) * 0.3 * size);
        tpdf_textAt(doc, static_cast<float>(x), static_cast<float>(y), -axis->angle, axis->title);
    } else {
        tpdf_textAt(doc, static_cast<float>(p - h), static_cast<float>(y), 0.0f, axis->title);
    }
    tpdf_endText(doc);
}

} // extern "C"

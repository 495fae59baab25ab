// Plot domains: creation, point conversion, mesh and fills.
#include "plot_domain.h"

#include "call_guard.h"
#include "calendar.h"
#include "errors.h"
#include "live_records.h"
#include "output.h"
#include "ticks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace tpdf;

namespace {

constexpr const char* kNoDomain = "Plot domain has not been set. See tpdf_setPlotDomain()";

// calloc zeroes every field not set below: mesh colours black, mesh steps 0, and doc null until
// the domain is made current. recordOpened registers the domain so that isOpen accepts it.
PdfPlotDomain* newDomain(float x, float y, float width, float height, int xkind, int ykind,
                         int reserved) {
    auto* d = static_cast<PdfPlotDomain*>(std::calloc(1, sizeof(PdfPlotDomain)));
    if (!d) {
        reportNoMemory();
        return nullptr;
    }
    d->magic = TPDF_DOMAIN_MAGIC;
    d->x = x;
    d->y = y;
    d->width = width;
    d->height = height;
    d->xkind = xkind;
    d->ykind = ykind;
    d->reserved = reserved;
    d->flags[0] = d->flags[1] = 1;
    copyBounded(d->majorDash, "[2 3] 0", 31);
    copyBounded(d->minorDash, "[2 3] 0", 31);
    d->majorMeshWidth = 0.15f;
    d->minorMeshWidth = 0.15f;
    recordOpened(d);
    return d;
}

// Called only on a domain fresh from newDomain; when niceTicks refuses the range, the steps stay
// at the 0 that calloc left.
void meshFromTickRule(PdfPlotDomain* d, int axis, float min, float max) {
    NiceTicks t{};
    if (!niceTicks(min, max, t)) return;
    d->majorStart[axis] = static_cast<float>(t.majorStart);
    d->majorStep[axis] = static_cast<float>(t.majorStep);
    d->minorStart[axis] = static_cast<float>(t.minorStart);
    d->minorStep[axis] = static_cast<float>(t.minorStep);
}

// Any finite pair with min != max passes a linear or time axis, reversed pairs included. A
// logarithmic axis (kind 1) also needs both ends above 0, so 0..100 is refused.
bool rangeIsUsable(float min, float max, int kind) {
    if (!std::isfinite(min) || !std::isfinite(max) || min == max) return false;
    return kind != 1 || (min > 0 && max > 0);
}

// The range is taken in double so that float ends near +-3.4e38 do not overflow. An empty or
// non-finite range gives 0, which makes toPoints map every value onto the origin. Example: width
// 400 over 0..200 gives 2 points per unit.
double scaleOf(float size, float min, float max) {
    const double range = static_cast<double>(max) - min;
    return range == 0.0 || !std::isfinite(range) ? 0.0 : size / range;
}

// Non-positive values give 0 rather than -inf or NaN; rangeIsUsable keeps such ends out of a
// logarithmic domain that is set.
double logOf(float v) { return v > 0 ? std::log10(static_cast<double>(v)) : 0.0; }

// Linear and time axes use the stored scale; a logarithmic axis spreads size over its decade span.
// Example: origin 50, size 300 and range 1..1000 give logMin 0 and logMax 3, and v = 10 maps to
// 300 * 1 / 3 + 50 = 150. On a linear axis with min 0 and scale 2, v = 10 maps to 70.
double toPoints(double v, double origin, double size, double min, double scale, int kind,
                double logMin, double logMax) {
    if (kind != 1) return (v - min) * scale + origin;
    if (v <= 0 || logMax == logMin) return origin;
    return size * (std::log10(v) - logMin) / (logMax - logMin) + origin;
}

// The inverse of toPoints: on the same log axis, 150 gives 10^((150 - 50) / 300 * 3) = 10. A zero
// scale or size gives the low end instead of dividing by zero.
double fromPoints(double p, double origin, double size, double min, double scale, int kind,
                  double logMin, double logMax) {
    if (kind != 1) return scale == 0.0 ? min : (p - origin) / scale + min;
    if (size == 0.0) return std::pow(10.0, logMin);
    return std::pow(10.0, (p - origin) / size * (logMax - logMin) + logMin);
}

enum class Axis { X, Y };
enum class Direction { ToPoints, ToData };

// Converts through the current domain; without one, reports at `level` and gives 0.
float convert(PdfDoc* doc, float v, Axis axis, Direction direction, int level) {
    if (!doc) return 0.0f;
    const PdfPlotDomain* d = doc->currentDomain;
    if (!d) {
        tpdf_Error(doc, level, kModule, "%s", kNoDomain);
        return 0.0f;
    }
    const bool x = axis == Axis::X;
    // Origin, size, low end and kind are read from the domain at the time of the call. Scale and
    // log bounds are read from the document as activateDomainHeld computed them, so a domain
    // changed after activation converts with its old scales until it is activated again.
    const double origin = x ? d->x : d->y, size = x ? d->width : d->height;
    const double min = x ? d->xmin : d->ymin, scale = x ? doc->xScale : doc->yScale;
    const int kind = x ? d->xkind : d->ykind;
    const double logMin = x ? doc->xLogMin : doc->yLogMin, logMax = x ? doc->xLogMax : doc->yLogMax;
    const double r = direction == Direction::ToPoints
                         ? toPoints(v, origin, size, min, scale, kind, logMin, logMax)
                         : fromPoints(v, origin, size, min, scale, kind, logMin, logMax);
    return static_cast<float>(r);
}

struct MeshStyle {
    float width;
    const char* dash;
    const float* color;
};

void applyStyle(PdfDoc* doc, const MeshStyle& s) {
    tpdf_lineWidth(doc, s.width);
    tpdf_dashPattern(doc, s.dash);
    tpdf_strokeRgb(doc, s.color[0], s.color[1], s.color[2]);
}

void meshLine(PdfDoc* doc, float x0, float y0, float x1, float y1) {
    tpdf_pointMove(doc, x0, y0);
    tpdf_pointLine(doc, x1, y1);
    tpdf_strokePath(doc);
}

// Draws the mesh lines along one axis; line(v) draws the line at data value v.
void meshAlong(PdfDoc* doc, PdfPlotDomain* d, int axis, int kind,
               const std::function<void(double)>& line) {
    const MeshStyle major{d->majorMeshWidth, d->majorDash, d->majorMeshColor};
    const MeshStyle minor{d->minorMeshWidth, d->minorDash, d->minorMeshColor};
    const float min = axis ? d->ymin : d->xmin;
    const float max = axis ? d->ymax : d->xmax;
    bool drawn = true;
    // A logarithmic axis draws one line per decade step, in the major style when walkDecades gives
    // n == 1 and in the minor style otherwise.
    if (kind == 1) {
        drawn = walkDecades(min, max, [&](int n, double v) {
            applyStyle(doc, n == 1 ? major : minor);
            line(v);
        });
    } else if (kind == 2) {
        // tpdf_timeTicks fills the minor unit and step first, then the major ones. So index 0 is
        // the minor pass and index 1 the major pass, drawn second so it lies on top. The walk runs
        // from startTime up to max, the span in days.
        int units[2], steps[2];
        tpdf_timeTicks(max, &units[0], &units[1], &steps[0], &steps[1]);
        for (int pass = 0; pass < 2 && drawn; ++pass) {
            applyStyle(doc, pass ? major : minor);
            drawn = walkTime(d->startTime, max, units[pass], steps[pass],
                             [&](double v, struct tm&) { line(v); });
        }
    } else {
        // Minor lines come first and major lines over them; the major walk is skipped once the
        // minor walk gives false.
        applyStyle(doc, minor);
        drawn = walkSteps(d->minorStart[axis], d->minorStep[axis], withTolerance(max), line);
        applyStyle(doc, major);
        drawn = drawn && walkSteps(d->majorStart[axis], d->majorStep[axis], withTolerance(max), line);
    }
    // A mesh of more lines than anyone could draw, or none to walk, is no mesh at all.
    if (drawn) return;
    // failCall refuses the whole call, so by the rule tpdf.h gives for refused calls the lines
    // stroked before are not kept.
    tpdf_Error(doc, 1, kModule, "The mesh steps of this plot domain give no drawable mesh");
    failCall(doc);
}

void fillDomain(PdfPlotDomain* domain, const char* call, std::initializer_list<double> colour,
                const std::function<void(PdfDoc*)>& setColour) {
    // The rectangle is the domain's own, in points. The colour is checked before anything is
    // written, and the save and restore keep the fill colour from outlasting the call.
    PdfDoc* doc = domainDocument(domain);
    if (!doc || !finiteNumbers(doc, call, colour)) return;
    tpdf_saveState(doc);
    setColour(doc);
    tpdf_pointRect(doc, domain->x, domain->y, domain->width, domain->height);
    tpdf_fillPath(doc);
    tpdf_restoreState(doc);
}

} // namespace

namespace tpdf {

void activateDomain(PdfDoc* doc, PdfPlotDomain* d) {
    changeLinks([doc, d] { activateDomainHeld(doc, d); });
}

void activateDomainHeld(PdfDoc* doc, PdfPlotDomain* d) {
    // A null domain only clears the current one; the old scales stay in the document, and convert
    // does not read them while no domain is current.
    doc->currentDomain = d;
    if (!d) return;
    // Setting d->doc here is what lets domainDocument find the document later, so a domain must
    // have been made current before its mesh, fill or clip calls do anything.
    d->doc = doc;
    doc->xScale = static_cast<float>(scaleOf(d->width, d->xmin, d->xmax));
    doc->yScale = static_cast<float>(scaleOf(d->height, d->ymin, d->ymax));
    doc->xLogMin = logOf(d->xmin);
    doc->xLogMax = logOf(d->xmax);
    doc->yLogMin = logOf(d->ymin);
    doc->yLogMax = logOf(d->ymax);
}

void releaseDomain(PdfPlotDomain* domain) {
    if (!domain) return;
    // The magic is cleared once the registry has dropped the domain. retire hands the storage to
    // the lambda to be freed, and the static_assert keeps the domain within the size a retired
    // record may take.
    recordClosed(domain);
    domain->magic = 0;
    static_assert(sizeof(PdfPlotDomain) <= kRetiredRecordBytes);
    retire(domain, [](void* storage) { std::free(storage); });
}

PdfDoc* domainDocument(PdfPlotDomain* domain) {
    if (PdfDoc* doc = documentOf(domain)) return doc;
    tpdf_GlobalError(1, kModule, "%s", kNoDomain);
    return nullptr;
}

} // namespace tpdf

extern "C" {

PdfPlotDomain* tpdf_createPlotDomain(float x, float y, float width, float height, float xmin,
                                     float xmax, float ymin, float ymax, int xkind, int ykind,
                                     int reserved) {
    PdfPlotDomain* d = newDomain(x, y, width, height, xkind, ykind, reserved);
    if (!d) return nullptr;
    d->xmin = xmin;
    d->xmax = xmax;
    d->ymin = ymin;
    d->ymax = ymax;
    // Only linear axes get steps from the tick rule; a logarithmic axis walks decades and uses no
    // steps. The ranges are not checked here but when the domain is set.
    if (xkind == 0) meshFromTickRule(d, 0, xmin, xmax);
    if (ykind == 0) meshFromTickRule(d, 1, ymin, ymax);
    return d;
}

PdfPlotDomain* tpdf_createTimeDomain(float x, float y, float width, float height,
                                     const struct tm* start, const struct tm* end, float ymin,
                                     float ymax, int, int ykind, int reserved) {
    if (!start || !end || !usableTime(*start, "tpdf_createTimeDomain") ||
        !usableTime(*end, "tpdf_createTimeDomain"))
        return nullptr;
    // The xkind argument is ignored: the x axis of a time domain is always kind 2, running from 0
    // to the span between start and end.
    PdfPlotDomain* d = newDomain(x, y, width, height, 2, ykind, reserved);
    if (!d) return nullptr;
    d->startTime = *start;
    d->endTime = *end;
    d->xmin = 0.0f;
    d->xmax = tpdf_timeDifference(&d->startTime, &d->endTime);
    d->ymin = ymin;
    d->ymax = ymax;
    d->majorMeshWidth = 0.16f;
    d->minorMeshWidth = 0.1f;
    if (ykind == 0) meshFromTickRule(d, 1, ymin, ymax);
    return d;
}

// A page's own domain goes with its page; a caller's may be current in the documents it was
// given to, which then draw in their page's domain again.
void tpdf_freePlotDomain(PdfPlotDomain* domain) {
    if (!isOpen(domain)) return;
    if (pageOwner(domain)) {
        PdfDoc* doc = documentOf(domain);
        if (doc) tpdf_Error(doc, 1, kModule, "The plot domain of a page is freed with its page");
        else tpdf_GlobalError(1, kModule, "The plot domain of a page is freed with its page");
        failCall(doc);
        return;
    }
    releaseDomain(domain);
}

PdfPlotDomain* tpdf_setPlotDomain(PdfDoc* doc, PdfPlotDomain* domain) {
    if (!doc || !domain) return nullptr;
    if (!isOpen(domain)) {
        tpdf_Error(doc, 1, kModule,
                   "tpdf_setPlotDomain refused a plot domain that the library does not hold (freed, or a copy)");
        failCall(doc);
        return nullptr;
    }
    // The checks run before anything changes (ranges, then the rectangle, then linking and
    // activation), so a refused domain leaves the current one in place.
    if (!rangeIsUsable(domain->xmin, domain->xmax, domain->xkind) ||
        !rangeIsUsable(domain->ymin, domain->ymax, domain->ykind)) {
        tpdf_Error(doc, 2, kModule, "Plot domain range is empty or not usable");
        failCall(doc);
        return nullptr;
    }
    if (!finiteNumbers(doc, "tpdf_setPlotDomain",
                       {domain->x, domain->y, domain->width, domain->height}))
        return nullptr;
    PdfPlotDomain* previous = doc->currentDomain;
    if (pageOwner(domain) != doc) link(doc, domain);
    activateDomain(doc, domain);
    return previous;
}

int tpdf_setMeshSteps(PdfPlotDomain* domain, int axis, float majorStart, float majorStep,
                      float minorStart, float minorStep) {
    if (!domain) return -1;
    // !(step > 0) also catches NaN, which compares false. The report goes to the global handler
    // because the domain may have no document yet. Any nonzero axis selects y.
    if (!(majorStep > 0) || !(minorStep > 0) || !std::isfinite(majorStep) ||
        !std::isfinite(minorStep) || !std::isfinite(majorStart) || !std::isfinite(minorStart)) {
        tpdf_GlobalError(1, kModule, "Mesh steps must be numbers greater than 0");
        return -1;
    }
    const int i = axis ? 1 : 0;
    domain->majorStart[i] = majorStart;
    domain->majorStep[i] = majorStep;
    domain->minorStart[i] = minorStart;
    domain->minorStep[i] = minorStep;
    return 0;
}

void tpdf_setDomainMeshStyle(PdfPlotDomain* domain, float majorR, float majorG, float majorB,
                             float minorR, float minorG, float minorB) {
    if (!domain || !finiteNumbers(documentOf(domain), "tpdf_setDomainMeshStyle",
                                  {majorR, majorG, majorB, minorR, minorG, minorB}))
        return;
    domain->majorMeshColor[0] = majorR;
    domain->majorMeshColor[1] = majorG;
    domain->majorMeshColor[2] = majorB;
    domain->minorMeshColor[0] = minorR;
    domain->minorMeshColor[1] = minorG;
    domain->minorMeshColor[2] = minorB;
}

void tpdf_drawMeshX(PdfPlotDomain* d) {
    PdfDoc* doc = domainDocument(d);
    if (!doc) return;
    // The domain is made current for the walk so that tpdf_domainX converts through it. Afterwards
    // the previous domain, possibly none, is made current again.
    PdfPlotDomain* previous = doc->currentDomain;
    activateDomain(doc, d);
    meshAlong(doc, d, 0, d->xkind, [&](double v) {
        const float x = tpdf_domainX(doc, static_cast<float>(v));
        meshLine(doc, x, d->y, x, d->y + d->height);
    });
    activateDomain(doc, previous);
}

void tpdf_drawMeshY(PdfPlotDomain* d) {
    PdfDoc* doc = domainDocument(d);
    if (!doc) return;
    PdfPlotDomain* previous = doc->currentDomain;
    activateDomain(doc, d);
    // Only a logarithmic y axis walks decades; any other y kind draws linear steps, so the time
    // walk is reached only on x.
    meshAlong(doc, d, 1, d->ykind == 1 ? 1 : 0, [&](double v) {
        const float y = tpdf_domainY(doc, static_cast<float>(v));
        meshLine(doc, d->x, y, d->x + d->width, y);
    });
    activateDomain(doc, previous);
}

void tpdf_drawMesh(PdfPlotDomain* domain) {
    PdfDoc* doc = domainDocument(domain);
    if (!doc) return;
    // The save and restore keep the mesh's line width, dash and stroke colour from leaking into
    // later drawing.
    tpdf_saveState(doc);
    tpdf_dashArray(doc, 1);
    tpdf_drawMeshX(domain);
    tpdf_drawMeshY(domain);
    tpdf_restoreState(doc);
}

void tpdf_fillDomainGray(PdfPlotDomain* domain, float gray) {
    fillDomain(domain, "tpdf_fillDomainGray", {gray}, [gray](PdfDoc* doc) { tpdf_fillGray(doc, gray); });
}

void tpdf_fillDomainRgb(PdfPlotDomain* domain, float r, float g, float b) {
    fillDomain(domain, "tpdf_fillDomainRgb", {r, g, b},
               [=](PdfDoc* doc) { tpdf_fillRgb(doc, r, g, b); });
}

void tpdf_clipDomain(PdfPlotDomain* domain) {
    PdfDoc* doc = domainDocument(domain);
    if (!doc) return;
    // The clip takes effect with the path-ending operator. No state is saved here, so the clip
    // lasts until the caller restores an outer state.
    tpdf_pointRect(doc, domain->x, domain->y, domain->width, domain->height);
    tpdf_clipPath(doc);
    tpdf_endPath(doc);
}

// tpdf_domainX reports a missing domain at level 2; the other three report it at level 1.
float tpdf_domainX(PdfDoc* doc, float x) { return convert(doc, x, Axis::X, Direction::ToPoints, 2); }
float tpdf_domainY(PdfDoc* doc, float y) { return convert(doc, y, Axis::Y, Direction::ToPoints, 1); }
float tpdf_pointsToDomainX(PdfDoc* doc, float x) {
    return convert(doc, x, Axis::X, Direction::ToData, 1);
}
float tpdf_pointsToDomainY(PdfDoc* doc, float y) {
    return convert(doc, y, Axis::Y, Direction::ToData, 1);
}

} // extern "C"

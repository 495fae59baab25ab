// Plot domains, the tick rules, time helpers and axis drawing.
#include "pdf_fixtures.h"

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace tpdf_test;

namespace {

// Quiet NaN fed into ranges, steps, fills and positions that the library must refuse rather than
// carry into the output.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a struct tm from calendar numbers: the year is stored as an offset from 1900 and the
// month as 0 to 11, as struct tm requires, and tm_isdst of -1 leaves daylight saving for mktime to
// work out.
struct tm date(int year, int month, int day, int hour = 0, int minute = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return t;
}

// Puts the process in UTC for each test, so day counts and month changes in the time helpers do
// not shift with the host's zone, and restores the zone afterwards so that later tests see the
// host's zone again.
class UtcClock : public testing::Test {
protected:
    void SetUp() override {
        // Records whether TZ existed at all, not just its text, because an unset TZ and an empty
        // TZ select different zones and TearDown must bring back the right one.
        const char* tz = std::getenv("TZ");
        saved_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library read TZ again; without it the earlier zone could stay in
        // effect for localtime and mktime.
        tzset();
    }
    void TearDown() override {
        if (hadTz_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        // Re-read the restored TZ so the change of zone ends with the test.
        tzset();
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

// Each case traces a range to rounded tick bounds, for example -3..7 gets a major step of 2 and
// its bounds widened outward to -4..8, and the empty range 0..0 still gets a usable -10..0 with
// steps 5 and 1.
TEST(TickRule, RoundStepsForRanges) {
    struct Case {
        float min, max, first, last, major, minor;
    };
    const Case cases[] = {{0, 1, 0, 1, 0.5f, 0.1f},      {-3, 7, -4, 8, 2, 1},
                          {0, 97, 0, 100, 50, 10},       {0, 0, -10, 0, 5, 1},
                          {0, 60, 0, 60, 20, 10},        {-50, -2, -50, 0, 10, 5},
                          {0, 0.012f, 0, 0.012f, 0.004f, 0.001f}};
    for (const Case& c : cases) {
        float first = 0, last = 0, ms = 0, mj = 0, ns = 0, mn = 0;
        // A return of 0 means the range was accepted; the checks below read the outputs only after
        // that.
        ASSERT_EQ(tpdf_niceTicks(c.min, c.max, &first, &last, &ms, &mj, &ns, &mn), 0);
        EXPECT_NEAR(first, c.first, 1e-6) << c.min << ".." << c.max;
        EXPECT_NEAR(last, c.last, 1e-6) << c.min << ".." << c.max;
        EXPECT_NEAR(mj, c.major, 1e-6) << c.min << ".." << c.max;
        EXPECT_NEAR(mn, c.minor, 1e-6) << c.min << ".." << c.max;
        // The major and minor ticks are both expected to start exactly at the widened first bound,
        // with no separate offset.
        EXPECT_EQ(ms, first);
        EXPECT_EQ(ns, first);
    }
    float first = 0, last = 0;
    // An infinite or NaN bound is refused with -1 instead of producing tick bounds.
    EXPECT_EQ(tpdf_niceTicksRange(0, std::numeric_limits<float>::infinity(), &first, &last), -1);
    EXPECT_EQ(tpdf_niceTicksRange(kNaN, 1, &first, &last), -1);
}

// The mantissa keeps the sign and has magnitude between 1 and 10, with the power of ten returned
// alongside: -2500 gives -2.5 and 3, 0.05 gives 5 and -2, and zero gives 0 with exponent 0 instead
// of an undefined logarithm.
TEST(TickRule, MantissaAndSmallHelpers) {
    int e = 99;
    EXPECT_FLOAT_EQ(tpdf_mantissaExponent(0, &e), 0);
    EXPECT_EQ(e, 0);
    EXPECT_NEAR(tpdf_mantissaExponent(-2500, &e), -2.5f, 1e-5);
    EXPECT_EQ(e, 3);
    EXPECT_NEAR(tpdf_mantissaExponent(0.05f, &e), 5.0f, 1e-5);
    EXPECT_EQ(e, -2);
    // 1022 has bit 1 set and bit 0 clear; asking for index 33 of the value 2 reports set, giving
    // the same answer as bit 1.
    EXPECT_EQ(tpdf_bitIsSet(1022, 1), 1);
    EXPECT_EQ(tpdf_bitIsSet(1022, 0), 0);
    EXPECT_EQ(tpdf_bitIsSet(2, 33), 1);
    // Arrays, not literals, because the trimming writes into the buffer it is given.
    char a[] = "2.500", b[] = "3.000", c[] = "100", d[] = "2.0e+10";
    EXPECT_STREQ(tpdf_trimZeros(a), "2.5");
    // Trailing zeros after the point go but the point stays, so "3.000" becomes "3."; whole
    // numbers and exponent forms are left as they are.
    EXPECT_STREQ(tpdf_trimZeros(b), "3.");
    EXPECT_STREQ(tpdf_trimZeros(c), "100");
    EXPECT_STREQ(tpdf_trimZeros(d), "2.0e+10");
    char year[8];
    // A flag of 1 keeps only the last two digits of the year and 0 keeps all four, written into
    // the caller's buffer.
    EXPECT_STREQ(tpdf_twoDigitYear(2005, 1, year), "05");
    EXPECT_STREQ(tpdf_twoDigitYear(2005, 0, year), "2005");
    int out = 7;
    // A value of zero leaves the target unchanged and returns 0; a positive value is stored and
    // returned.
    EXPECT_EQ(tpdf_setPositive(&out, 0), 0);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(tpdf_setPositive(&out, 3), 3);
    EXPECT_EQ(out, 3);
}

TEST_F(UtcClock, CalendarArithmetic) {
    struct tm a = date(2010, 1, 1), b = date(2010, 1, 2, 12);
    // The difference is in days and includes the hours: Jan 1 00:00 to Jan 2 12:00 is 1.5.
    EXPECT_FLOAT_EQ(tpdf_timeDifference(&a, &b), 1.5f);
    struct tm c = date(2000, 1, 1), d = date(2001, 1, 1);
    // 2000 is a leap year, so the year from 2000 to 2001 is 366 days.
    EXPECT_FLOAT_EQ(tpdf_timeDifference(&c, &d), 366.0f);
    // 1900 is a century not divisible by 400 and so is not a leap year, while 2000 is.
    EXPECT_EQ(tpdf_isLeapYear(1900), 0);
    EXPECT_EQ(tpdf_isLeapYear(2000), 1);
    EXPECT_EQ(tpdf_isLeapYear(2004), 1);
    EXPECT_EQ(tpdf_isLeapYear(2003), 0);

    // Five-day steps fall on 1, 5, 10, ... 30, then the 1st of the next month.
    struct tm start = date(2024, 1, 1), running = start;
    // Each call moves the running date forward from the fixed start, so the sequence shows where
    // successive steps land.
    std::vector<int> days;
    for (int i = 0; i < 8; ++i) {
        tpdf_timeStep(&start, &running, 3, 5);
        days.push_back(running.tm_mday);
    }
    EXPECT_EQ(days, (std::vector<int>{5, 10, 15, 20, 25, 30, 1, 5}));
    // The last step lands in February, which struct tm numbers as month 1.
    EXPECT_EQ(running.tm_mon, 1);

    int minorUnit = 0, majorUnit = 0, minorStep = 0, majorStep = 0;
    // For a span of 30 both the minor and the major tick use unit 3, the unit the five-day steps
    // above used, stepping by 1 and by 10.
    tpdf_timeTicks(30, &minorUnit, &majorUnit, &minorStep, &majorStep);
    EXPECT_EQ(minorUnit, 3);
    EXPECT_EQ(minorStep, 1);
    EXPECT_EQ(majorUnit, 3);
    EXPECT_EQ(majorStep, 10);
    // A much longer span gives a much coarser major step of 100.
    tpdf_timeTicks(200000, &minorUnit, &majorUnit, &minorStep, &majorStep);
    EXPECT_EQ(majorStep, 100);
}

TEST(PlotDomain, DefaultPageDomainMapsInches) {
    PdfDoc* doc = openScanningDocument();
    tpdf_init(doc);
    // Until a plot domain is set, the page's own domain maps one unit to 72 points, so 144 points
    // convert back to 2 and 36 points to 0.5.
    tpdf_pageInit(doc, 1, 0, "0 0 612 792", "0 0 612 792");
    EXPECT_FLOAT_EQ(tpdf_domainX(doc, 1), 72);
    EXPECT_FLOAT_EQ(tpdf_domainY(doc, 1), 72);
    EXPECT_FLOAT_EQ(tpdf_pointsToDomainX(doc, 144), 2);
    EXPECT_FLOAT_EQ(tpdf_pointsToDomainY(doc, 36), 0.5f);
    tpdf_close(doc);
}

TEST(PlotDomain, LogarithmicConversionAndRefusedRanges) {
    PdfDoc* doc = openScanningDocument();
    tpdf_init(doc);
    ReportLog log(doc);
    tpdf_pageInit(doc, 1, 0, "0 0 612 792", "0 0 612 792");
    // A 300 by 200 point box at 50, 50 with a logarithmic x from 1 to 1000 and a linear y from 0
    // to 10.
    PdfPlotDomain* log10 = tpdf_createPlotDomain(50, 50, 300, 200, 1, 1000, 0, 10, 1, 0, 0);
    ASSERT_NE(tpdf_setPlotDomain(doc, log10), nullptr) << "returns the page's domain";
    // 10 is one decade of the three, so it sits 300 / 3 = 100 points from the origin at 50, which
    // is 150; 250 points is two decades in, which converts back to 100; y 5 is half of 200 points
    // above 50, which is 150.
    EXPECT_NEAR(tpdf_domainX(doc, 10), 150, 1e-3) << "100 points from the origin";
    // On the logarithmic x, 0 has no logarithm and maps to the origin instead.
    EXPECT_FLOAT_EQ(tpdf_domainX(doc, 0), 50) << "0 maps to the origin";
    EXPECT_NEAR(tpdf_pointsToDomainX(doc, 250), 100, 1e-2);
    EXPECT_FLOAT_EQ(tpdf_domainY(doc, 5), 150);

    struct Bad {
        float xmin, xmax, ymin, ymax;
        int xkind;
    };
    // Refused in turn: an empty x range, an empty y range, a NaN bound, and a logarithmic x that
    // starts at zero or below.
    for (const Bad& b : {Bad{1, 1, 0, 1, 0}, Bad{0, 1, 2, 2, 0}, Bad{kNaN, 1, 0, 1, 0}, Bad{0, 100, 0, 1, 1},
                         Bad{-1, 100, 0, 1, 1}}) {
        PdfPlotDomain* d = tpdf_createPlotDomain(0, 0, 100, 100, b.xmin, b.xmax, b.ymin, b.ymax, b.xkind, 0, 0);
        EXPECT_EQ(tpdf_setPlotDomain(doc, d), nullptr);
        // A refused domain does not become the page's domain, so the caller still frees it.
        tpdf_freePlotDomain(d);
    }
    EXPECT_TRUE(log.contains("Plot domain range is empty or not usable"));
    EXPECT_NEAR(tpdf_domainX(doc, 10), 150, 1e-3) << "the current domain stays";
    // Zero, negative and NaN mesh steps are each refused with -1; a step of 5 is accepted.
    EXPECT_EQ(tpdf_setMeshSteps(log10, 1, 0, 0, 0, 1), -1);
    EXPECT_EQ(tpdf_setMeshSteps(log10, 1, 0, 1, 0, -2), -1);
    EXPECT_EQ(tpdf_setMeshSteps(log10, 1, 0, kNaN, 0, 1), -1);
    EXPECT_EQ(tpdf_setMeshSteps(log10, 1, 0, 5, 0, 1), 0);
    // The document is closed before the domain is freed; the domain was created by the caller and
    // stays the caller's to free.
    tpdf_close(doc);
    tpdf_freePlotDomain(log10);
}

TEST(PlotDomain, NoDomainIsReported) {
    PdfDoc* doc = openScanningDocument();
    ReportLog log(doc);
    // With no document started, each conversion returns 0 and writes its own report.
    EXPECT_EQ(tpdf_domainX(doc, 3), 0);
    EXPECT_TRUE(log.contains("2|TarvexPDF|Plot domain has not been set. See tpdf_setPlotDomain()"));
    EXPECT_EQ(tpdf_domainY(doc, 3), 0);
    EXPECT_TRUE(log.contains("1|TarvexPDF|Plot domain has not been set. See tpdf_setPlotDomain()"));
    tpdf_close(doc);
}

TEST(Axis, CreationDefaults) {
    struct Case {
        float angle;
        int ticks, labels;
    };
    // Angles from 0 to 60 and from 120 upward put ticks on side 2 and labels on side 0, while 61
    // and 90 swap the two, so the change happens strictly between 60 and 120.
    for (const Case& c : {Case{0, 2, 0}, Case{90, 0, 2}, Case{60, 2, 0}, Case{120, 2, 0}, Case{61, 0, 2}}) {
        PdfAxis* axis = tpdf_createAxis(c.angle, 100, 0, 0, 1);
        EXPECT_EQ(axis->tickPlacement, c.ticks) << c.angle;
        EXPECT_EQ(axis->labelPlacement, c.labels) << c.angle;
        tpdf_freeAxis(axis);
    }
    // The -3..7 range gets the same widened start -4 and steps 2 and 1 as the tick rule above.
    PdfAxis* axis = tpdf_createAxis(0, 100, 0, -3, 7);
    EXPECT_EQ(axis->majorStart, -4);
    EXPECT_EQ(axis->majorStep, 2);
    EXPECT_EQ(axis->minorStep, 1);
    EXPECT_STREQ(axis->numberFormat, "%g");
    EXPECT_STREQ(axis->labelFont, "Helvetica");
    EXPECT_STREQ(axis->labelEncoding, "MacRomanEncoding");
    // 1022 sets bits 1 through 9, while 2 sets bit 1 only.
    EXPECT_EQ(axis->logTickMask, 1022);
    EXPECT_EQ(axis->logLabelMask, 2);
    tpdf_freeAxis(axis);
}

// Draws the axis on a fresh page whose domain it is attached to; returns the page content.
std::string drawnAxis(PdfAxis* axis, int* result = nullptr) {
    // Draws on a fresh page with a 300 by 200 domain at 100, 100 over 0..1 on both axes, passing
    // tpdf_drawAxis's return code back through result when one is asked for.
    return pageContent([&](PdfDoc* doc) {
        PdfPlotDomain* d = tpdf_createPlotDomain(100, 100, 300, 200, 0, 1, 0, 1, 0, 0, 0);
        tpdf_setPlotDomain(doc, d);
        tpdf_attachAxis(axis, d, 0, 0);
        const int rc = tpdf_drawAxis(axis);
        if (result) *result = rc;
        // The axis pointer to the domain is cleared before the domain is freed, so the axis the
        // caller frees later holds no pointer to freed memory.
        axis->domain = nullptr;
        tpdf_freePlotDomain(d);
    });
}

TEST(Axis, LinearAxisDrawing) {
    PdfAxis* axis = tpdf_createAxis(0, 300, 0, 0, 1);
    const std::string content = drawnAxis(axis);
    // The drawing opens with the marker comment, saves the state with q, and moves the origin to
    // the domain's corner at 100, 100; the line runs from -1 to 301, one point past each end of
    // the 300-point length.
    EXPECT_EQ(content.rfind("\n% Axis starts here \n\nq\n1.0000 0.0000 -0.0000 1.0000 100.0000 100.0000 cm\n"
                            "1.0000 w\n-1.000 0.000 m\n301.000 0.000 l\nS\n", 0),
              0u)
        << content;
    // Major ticks are 10 points long and minor ticks 5; 0 to 1 in steps of 0.1 gives 11 minor
    // ticks, including both ends.
    EXPECT_EQ(countOf(content, " 10.000 l\n"), 3) << "major ticks at 0, 0.5 and 1 above the line";
    EXPECT_EQ(countOf(content, " 5.000 l\n"), 11) << "minor ticks every 0.1";
    for (const char* label : {"(0) Tj", "(0.5) Tj", "(1) Tj"}) EXPECT_NE(content.find(label), std::string::npos);
    EXPECT_NE(content.find("/Ftpdf0 12.000 Tf\n"), std::string::npos);
    // The label text object is closed and the saved state restored at the very end.
    EXPECT_EQ(content.substr(content.size() - 5), "ET\nQ\n");
    tpdf_freeAxis(axis);
}

std::vector<std::string> labelsOf(const std::string& content) {
    // Takes the text from each '(' up to the next ')', which holds for labels with no parentheses
    // in them.
    std::vector<std::string> labels;
    for (std::size_t at = content.find('('); at != std::string::npos; at = content.find('(', at + 1))
        labels.push_back(content.substr(at + 1, content.find(')', at) - at - 1));
    return labels;
}

TEST(Axis, DecimalRangesLabelWholeStepsFromTheRangeStart) {
    struct Case {
        float max;
        std::vector<std::string> labels;
    };
    const Case cases[] = {{0.3f, {"0", "0.1", "0.2", "0.3"}},
                          {0.7f, {"0", "0.2", "0.4", "0.6"}},
                          {0.9f, {"0", "0.3", "0.6", "0.9"}},
                          {0.25f, {"0", "0.05", "0.1", "0.15", "0.2", "0.25"}}};
    for (const Case& c : cases) {
        // first starts at -1 so that the check below proves the call wrote 0.
        float first = -1, last = 0;
        tpdf_niceTicksRange(0, c.max, &first, &last);
        EXPECT_EQ(first, 0.0f) << "0.." << c.max;
        PdfAxis* axis = tpdf_createAxis(0, 300, 0, 0, c.max);
        // The labels step evenly from the range start: 0..0.7 is labelled every 0.2 and stops at
        // 0.6, below the range end.
        EXPECT_EQ(labelsOf(drawnAxis(axis)), c.labels) << "0.." << c.max;
        tpdf_freeAxis(axis);
    }
    // Steps that cross zero from a float start leave no residue in the zero label.
    PdfAxis* axis = tpdf_createAxis(0, 300, 0, -0.3f, 0.3f);
    // Both tick series start at -0.3 and step by 0.1, so zero is reached by adding float steps.
    tpdf_setAxisTickSteps(axis, -0.3f, 0.1f, -0.3f, 0.1f);
    EXPECT_EQ(labelsOf(drawnAxis(axis)), (std::vector<std::string>{"-0.3", "-0.2", "-0.1", "0", "0.1", "0.2", "0.3"}));
    tpdf_freeAxis(axis);
}

TEST(PlotDomain, MeshOfADecimalRangeStaysInsideTheDomain) {
    const std::string content = pageContent([](PdfDoc* doc) {
        PdfPlotDomain* d = tpdf_createPlotDomain(100, 100, 300, 200, 0, 1, 0, 0.25f, 0, 0, 0);
        tpdf_setPlotDomain(doc, d);
        // Draws only the horizontal mesh lines of a 0..0.25 y range.
        tpdf_drawMeshY(d);
        tpdf_freePlotDomain(d);
    });
    // Only the two lines at 0 begin at y = 100 points, the domain's bottom; no line falls below
    // it.
    EXPECT_EQ(countOf(content, "100.000 m\n"), 2) << "the minor and major lines at 0 only";
    // 0 to 0.25 gives 26 minor lines at every 0.01 and 6 major lines at every 0.05.
    EXPECT_EQ(countOf(content, " m\n"), 26 + 6) << "minor lines every 0.01, major every 0.05, none below 0";
}

TEST(Axis, LabelsAndTitleArePlainTextInAHexTextDocument) {
    PdfAxis* axis = tpdf_createAxis(0, 300, 0, 0, 1);
    tpdf_setAxisTitle(axis, "Level", "Times-Roman", "WinAnsiEncoding", 10);
    const std::string content = pageContent([&](PdfDoc* doc) {
        PdfPlotDomain* d = tpdf_createPlotDomain(100, 100, 300, 200, 0, 1, 0, 1, 0, 0, 0);
        tpdf_setPlotDomain(doc, d);
        tpdf_attachAxis(axis, d, 0, 0);
        // Hex text is switched on only after the axis is attached, just before it is drawn.
        tpdf_setHexText(doc, 1);
        tpdf_drawAxis(axis);
        tpdf_showText(doc, "414243");
        axis->domain = nullptr;
        tpdf_freePlotDomain(d);
    });
    // The axis labels and the title still appear as parenthesised strings, after which the hex
    // text given to tpdf_showText comes out as the plain-text label listed last.
    EXPECT_EQ(labelsOf(content), (std::vector<std::string>{"0", "0.5", "1", "Level", "ABC"}));
    tpdf_freeAxis(axis);
}

TEST(Axis, LogarithmicAxisLabelsDecades) {
    PdfAxis* axis = tpdf_createAxis(0, 300, 1, 1, 1000);
    const std::string content = drawnAxis(axis);
    for (const char* label : {"(1) Tj", "(10) Tj", "(100) Tj", "(1000) Tj"})
        EXPECT_NE(content.find(label), std::string::npos) << label;
    // Four labels only, one per decade; the bits of the label mask choose which values of a decade
    // get one.
    EXPECT_EQ(countOf(content, " Tj\n"), 4);
    EXPECT_EQ(countOf(content, "2.0000 w\n"), 4) << "a major tick at each decade";
    // Width 1 is set for the axis line and for each minor tick at 2 to 9 of each of the three
    // decades, 8 times 3 = 24.
    EXPECT_EQ(countOf(content, "\n1.0000 w\n"), 1 + 24) << "the line, then 2 to 9 of three decades";
    // 10 is one third along a 300-point axis, so its tick is at 100 points.
    EXPECT_NE(content.find("100.000 0.000 m\n100.000 10.000 l\n"), std::string::npos) << "10 at a third";
    tpdf_freeAxis(axis);
}

TEST_F(UtcClock, TimeAxisOverAMonthAndAHalf) {
    const struct tm start = date(2024, 1, 1), end = date(2024, 2, 11);
    // A 410-point axis from Jan 1 to Feb 11, 2024, using time axis kind 2.
    PdfAxis* axis = tpdf_createTimeAxis(0, 410, 2, &start, &end);
    const std::string content = drawnAxis(axis);
    EXPECT_EQ(labelsOf(content), (std::vector<std::string>{"Jan 1", "10", "20", "Feb 1", "10"}))
        << "day 30 gets no label";
    // Jan 1 to Feb 11 inclusive is 31 + 11 = 42 days, one minor tick each.
    EXPECT_EQ(countOf(content, " 5.000 l\n"), 42) << "a minor tick each day";
    // Major ticks fall on Jan 1, 10, 20, 30, Feb 1 and 10, six in all, although only five of them
    // get labels.
    EXPECT_EQ(countOf(content, " 10.000 l\n"), 6);
    tpdf_freeAxis(axis);
}

TEST(Axis, RefusesWhatCannotBeDrawn) {
    ReportLog log;
    PdfAxis* unattached = tpdf_createAxis(0, 100, 0, 0, 1);
    // An axis with no domain is refused with -1 and a report instead of being drawn.
    EXPECT_EQ(tpdf_drawAxis(unattached), -1);
    EXPECT_TRUE(log.contains("1|TarvexPDF|Axis is not attached to a plot domain"));
    tpdf_freeAxis(unattached);

    PdfAxis* axis = tpdf_createAxis(0, 100, 0, 0, 10);
    for (float step : {0.0f, -1.0f, kNaN}) {
        // A zero, negative or NaN step is refused whether it is given as the major step or the
        // minor step.
        EXPECT_EQ(tpdf_setAxisTickSteps(axis, 0, step, 0, 1), -1) << step;
        EXPECT_EQ(tpdf_setAxisTickSteps(axis, 0, 1, 0, step), -1) << step;
    }
    EXPECT_EQ(axis->majorStep, 5) << "refused steps leave the old ones";
    // Valid steps are still accepted after the refusals.
    EXPECT_EQ(tpdf_setAxisTickSteps(axis, 0, 2, 0, 1), 0);
    tpdf_freeAxis(axis);

    struct Bad {
        int kind;
        float min, max;
    };
    // An empty range, a NaN bound, and a logarithmic axis that starts at zero or below or has an
    // empty range are each refused before anything is written.
    for (const Bad& b : {Bad{0, 3, 3}, Bad{0, kNaN, 1}, Bad{1, 0, 100}, Bad{1, -5, 100}, Bad{1, 10, 10}}) {
        PdfAxis* bad = tpdf_createAxis(0, 100, b.kind, b.min, b.max);
        int rc = 0;
        const std::string content = drawnAxis(bad, &rc);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(content, "") << "nothing is written";
        tpdf_freeAxis(bad);
    }
    const struct tm same = date(2024, 1, 1);
    // A time axis whose start and end are the same has no span and is refused too.
    PdfAxis* empty = tpdf_createTimeAxis(0, 100, 2, &same, &same);
    int rc = 0;
    EXPECT_EQ(drawnAxis(empty, &rc), "");
    EXPECT_EQ(rc, -1);
    tpdf_freeAxis(empty);
}

TEST(Axis, NumberFormatsMustTakeOneNumber) {
    PdfAxis* axis = tpdf_createAxis(0, 100, 0, 0, 1);
    ReportLog log;
    // Every format is refused that takes a string, an integer, two numbers, %n, a width from an
    // argument, or no conversion at all; the format in use stays %g.
    for (const char* bad : {"%s", "%d", "%g %g", "%n", "%*g", "no number"}) {
        tpdf_setAxisFont(axis, bad, "Helvetica", 10);
        EXPECT_STREQ(axis->numberFormat, "%g") << bad;
    }
    EXPECT_TRUE(log.contains("Axis number format must take exactly one number"));
    // %% prints a percent sign and takes no argument, so this format still takes exactly one
    // number; 0.5 then prints as "0.50%".
    tpdf_setAxisFont(axis, "%.2f%%", "Courier", 9);
    EXPECT_STREQ(axis->numberFormat, "%.2f%%");
    EXPECT_STREQ(axis->labelFont, "Courier");
    const std::string content = drawnAxis(axis);
    EXPECT_NE(content.find("(0.50%) Tj"), std::string::npos) << content;
    tpdf_freeAxis(axis);
}

// A format that takes one number but that printf cannot write (a width beyond what it counts):
// the axis is refused whole rather than drawn with empty labels.
TEST(Axis, LabelThatCannotBeWrittenRefusesTheAxis) {
    PdfAxis* axis = tpdf_createAxis(0, 100, 0, 0, 1);
    // The format takes one number, but its width cannot be written by printf.
    tpdf_setAxisFont(axis, "%2147483648f", "Helvetica", 10);
    PdfDoc* doc = openScanningDocument();
    ReportLog log(doc);
    tpdf_init(doc);
    tpdf_pageInit(doc, 1, 0, "0 0 612 792", "0 0 612 792");
    PdfPlotDomain* d = tpdf_createPlotDomain(100, 100, 300, 200, 0, 1, 0, 1, 0, 0, 0);
    tpdf_setPlotDomain(doc, d);
    tpdf_attachAxis(axis, d, 0, 0);
    EXPECT_EQ(tpdf_drawAxis(axis), -1);
    EXPECT_TRUE(log.contains("Axis label cannot be written with the number format %2147483648f"));
    tpdf_freeAxis(axis);
    tpdf_freePlotDomain(d);
    ASSERT_EQ(tpdf_finalizeAll(doc), 0);
    // Finalising still succeeds, and the page's content stream holds nothing of the refused axis.
    EXPECT_EQ(contentStream(outputOf(doc), 6), "") << "nothing of the axis is written";
    tpdf_close(doc);
}

TEST(Text, WidthsFontsAndEscapes) {
    const std::string content = pageContent([](PdfDoc* doc) {
        // The first tpdf_setFont call returns 0 when it accepts the font.
        EXPECT_EQ(tpdf_setFont(doc, "Helvetica", nullptr, 10), 0);
        // At size 10 the two Helvetica glyphs measure 6.67 points each, 13.34 together.
        EXPECT_NEAR(tpdf_stringWidth(doc, "AB"), 13.34f, 1e-4);
        tpdf_setFont(doc, "Helvetica", nullptr, 10);
        // Repeating the same font and encoding reuses resource Ftpdf0, while the same font with a
        // named encoding becomes a new resource, Ftpdf1.
        tpdf_setFont(doc, "Helvetica", "MacRomanEncoding", 10);
        tpdf_beginText(doc, 0);
        // Parentheses and the backslash are escaped with a backslash in the string operand, as the
        // expected content shows.
        tpdf_textAt(doc, 5, 6, 0, "a(b)c\\");
        tpdf_endText(doc);
    });
    EXPECT_EQ(content, "/Ftpdf0 10.000 Tf\n/Ftpdf0 10.000 Tf\n/Ftpdf1 10.000 Tf\n\nBT\n"
                       "1.0000 0.0000 -0.0000 1.0000 5.0000 6.0000 Tm\n(a\\(b\\)c\\\\) Tj\nET\n");
}

TEST(Axis, APageOfPlotsRendersWithOutsideTools) {
    // Skipped, not failed, on hosts without the two command-line tools.
    if (!haveTool("qpdf") || !haveTool("pdftoppm")) GTEST_SKIP() << "qpdf or pdftoppm missing";
    ScratchDir dir;
    PdfDoc* doc = openScanningDocument();
    tpdf_init(doc);
    tpdf_pageInit(doc, 1, 0, "0 0 500 400", "0 0 500 400");
    // A 360 by 260 box at 80, 80 with a logarithmic x from 1 to 1000 and a linear y from -5 to 5.
    PdfPlotDomain* d = tpdf_createPlotDomain(80, 80, 360, 260, 1, 1000, -5, 5, 1, 0, 0);
    tpdf_setPlotDomain(doc, d);
    tpdf_fillDomainGray(d, 0.95f);
    tpdf_setDomainMeshStyle(d, 0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f);
    tpdf_drawMesh(d);
    PdfAxis* x = tpdf_createAxis(0, 360, 1, 1, 1000);
    PdfAxis* y = tpdf_createAxis(90, 260, 0, -5, 5);
    tpdf_attachAxis(x, d, 0, 0);
    tpdf_attachAxis(y, d, 0, 0);
    tpdf_setAxisTitle(x, "Frequency (Hz)", "Helvetica-Bold", "WinAnsiEncoding", 12);
    tpdf_setAxisTitle(y, "Level", "Times-Roman", "WinAnsiEncoding", 12);
    EXPECT_EQ(tpdf_drawAxis(x), 0);
    EXPECT_EQ(tpdf_drawAxis(y), 0);
    tpdf_strokeRgb(doc, 1, 0, 0);
    tpdf_pointMove(doc, tpdf_domainX(doc, 1), tpdf_domainY(doc, -4));
    // v doubles from 2 to 512 (1024 is past 1000), and y = 3 log10(v) - 4 rises from -4 at 1 to
    // about 4.1 at 512.
    for (float v = 2; v <= 1000; v *= 2) tpdf_pointLine(doc, tpdf_domainX(doc, v), tpdf_domainY(doc, std::log10(v) * 3 - 4));
    tpdf_strokePath(doc);
    tpdf_domainCircle(doc, 100, 0, 20);
    tpdf_strokePath(doc);
    ASSERT_EQ(tpdf_finalizeAll(doc), 0);
    const std::string pdf = outputOf(doc);
    // The label font and the two title fonts become three font resources.
    EXPECT_NE(pdf.find("/Font <<\n/Ftpdf0 7 0 R\n/Ftpdf1 8 0 R\n/Ftpdf2 9 0 R\n>>"), std::string::npos);
    EXPECT_NE(pdf.find("/BaseFont /Helvetica-Bold\n/Encoding /WinAnsiEncoding\n"), std::string::npos);
    EXPECT_NE(pdf.find("(Frequency \\(Hz\\)) Tj"), std::string::npos);
    ASSERT_EQ(tpdf_savePDFmemoryStreamToFile(doc, dir.file("plot.pdf").c_str()), 0);
    tpdf_close(doc);
    tpdf_freeAxis(x);
    tpdf_freeAxis(y);
    tpdf_freePlotDomain(d);
    std::string out;
    // qpdf --check must pass and print no warning, and pdftoppm must render the page at 50 dpi
    // without printing anything.
    EXPECT_EQ(run("qpdf --check " + dir.file("plot.pdf"), &out), 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(run("pdftoppm -r 50 -png -singlefile " + dir.file("plot.pdf") + " " + dir.file("plot"), &out), 0) << out;
    EXPECT_EQ(out, "") << "renders without complaint";
}

} // namespace

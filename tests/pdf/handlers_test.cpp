// What a caller's error handler may do while a call reports: its handler runs once the call has
// ended, so a refused call is taken back whole and whatever the handler did stays. Each action
// below is checked byte for byte against the same program that makes it in the refused call's
// place; handlers that close the document, free what the call drew or never return (longjmp)
// leave no call half done behind them.
#include "pdf_fixtures.h"

#include "errors.h"

#include <csetjmp>
#include <malloc.h>
#include <cmath>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace tpdf_test;

namespace {

// A document with two pages, a note and an outline item, whose current plot domain and axis
// give more mesh lines and ticks than can be drawn: drawing either is refused with a report,
// after the call has begun to write.
struct Scene {
    explicit Scene(const ScratchDir& dir) : doc(openScanningDocument()), picture(dir.file("p.jpg")) {
        writeFile(picture, makeJpeg({}));
        tpdf_setErrorHandler(doc, nullptr);
        tpdf_init(doc);
        tpdf_pageInit(doc, 2, 0, "0 0 300 300", "0 0 300 300");
        tpdf_pageInit(doc, 1, 0, "0 0 300 300", "0 0 300 300");
        square(10);
        tpdf_textNote(doc, 10, 10, 40, 40, "note", "made first", nullptr);
        tpdf_addOutline(doc, nullptr, 0, 1, 1, "first", 2, 0, 0, 0, 0);
        dense = tpdf_createPlotDomain(50, 50, 200, 200, 0, 10, 0, 10, 0, 0, 0);
        tpdf_setMeshSteps(dense, 0, 0, 1e-9f, 0, 1e-9f);
        tpdf_setPlotDomain(doc, dense);
        denseAxis = tpdf_createAxis(0, 200, 0, 0, 10);
        tpdf_attachAxis(denseAxis, dense, 0, 0);
        tpdf_setAxisTickSteps(denseAxis, 0, 1e-9f, 0, 1e-9f);
        other = tpdf_createPlotDomain(0, 0, 300, 300, 0, 3, 0, 3, 0, 0, 0);
    }
    ~Scene() {
        tpdf_freeAxis(denseAxis);
        tpdf_freePlotDomain(dense);
        tpdf_freePlotDomain(other);
        tpdf_close(doc);
    }
    void square(float at) {
        tpdf_pointRect(doc, at, at, 20, 20);
        tpdf_fillPath(doc);
    }
    // The rest of the program: drawing in points and in the current domain, then the file.
    std::string finish() {
        square(100);
        tpdf_domainCircle(doc, 2, 2, 1);
        tpdf_strokePath(doc);
        EXPECT_EQ(tpdf_finalizeAll(doc), 0);
        return outputOf(doc);
    }

    PdfDoc* doc;
    std::string picture;
    PdfPlotDomain* dense = nullptr;
    PdfAxis* denseAxis = nullptr;
    PdfPlotDomain* other = nullptr;
};

struct HandlerAction {
    const char* what;
    std::function<void(Scene&)> act;
};

const HandlerAction kActions[] = {
    {"draws on the current page", [](Scene& s) { s.square(150); }},
    {"switches page and draws there", [](Scene& s) {
         tpdf_setCurrentPage(s.doc, 2);
         s.square(150);
     }},
    {"starts a new page and draws there", [](Scene& s) {
         tpdf_pageInit(s.doc, 3, 0, "0 0 200 200", "0 0 200 200");
         s.square(150);
     }},
    {"frees the notes", [](Scene& s) { tpdf_freeAnnotations(s.doc); }},
    {"frees the outline items", [](Scene& s) { tpdf_freeOutlines(s.doc); }},
    {"sets the title", [](Scene& s) { tpdf_setTitle(s.doc, "set by the handler"); }},
    {"sets viewer preferences", [](Scene& s) {
         const PdfViewerPreferences prefs{1, 1, 0, 0, 1, 0, 1, 0};
         tpdf_setViewerPreferences(s.doc, &prefs);
     }},
    {"sets the page duration", [](Scene& s) { tpdf_setPageDuration(s.doc, 2.5f); }},
    {"switches compression on", [](Scene& s) { tpdf_enableCompression(s.doc, 1); }},
    {"sets the creation time", [](Scene& s) {
         struct tm when = fixedTime();
         when.tm_year = 99;
         tpdf_setCreationTime(s.doc, &when);
     }},
    {"sets points per inch and starts a page", [](Scene& s) {
         tpdf_setPointsPerInch(s.doc, 36);
         tpdf_pageInit(s.doc, 3, 0, "0 0 200 200", "0 0 200 200");
     }},
    {"makes another plot domain current", [](Scene& s) { tpdf_setPlotDomain(s.doc, s.other); }},
    {"adds a note", [](Scene& s) { tpdf_textNote(s.doc, 60, 60, 90, 90, "handler", "its note", nullptr); }},
    {"adds an outline item", [](Scene& s) { tpdf_addOutline(s.doc, nullptr, 0, 1, 2, "second", 2, 0, 0, 0, 0); }},
    {"shows text in a font of its own", [](Scene& s) {
         tpdf_setFont(s.doc, "Courier-Bold", nullptr, 9);
         tpdf_textAt(s.doc, 20, 250, 0, "by the handler");
     }},
    {"imports a picture", [](Scene& s) {
         float w = 0, h = 0, xs = 0, ys = 0;
         tpdf_importImage(s.doc, s.picture.c_str(), 0, 1, 1, 0, &w, &h, &xs, &ys, 1);
     }},
    {"sets the creator and keywords", [](Scene& s) {
         tpdf_setCreator(s.doc, "handler");
         tpdf_setKeywords(s.doc, "handler keywords");
     }},
    {"makes a failing call of its own", [](Scene& s) { tpdf_pointRect(s.doc, NAN, 0, 1, 1); }},
    {"frees the plot domain being drawn", [](Scene& s) {
         tpdf_freePlotDomain(s.dense);
         s.dense = nullptr;
     }},
    {"frees the axis being drawn", [](Scene& s) {
         tpdf_freeAxis(s.denseAxis);
         s.denseAxis = nullptr;
     }},
    {"closes the page it draws on", [](Scene& s) { tpdf_finalizePage(s.doc, 1); }},
};

struct RefusedCall {
    const char* what;
    std::function<void(Scene&)> call;
};

const RefusedCall kRefusedCalls[] = {
    {"a mesh of too many lines", [](Scene& s) { tpdf_drawMesh(s.dense); }},
    {"an axis of too many ticks", [](Scene& s) { EXPECT_EQ(tpdf_drawAxis(s.denseAxis), -1); }},
};

// The handler's action, at the first report of the call only.
Scene* scene = nullptr;
const HandlerAction* action = nullptr;
int reportsSeen = 0;

void actingHandler(PdfDoc*, int, const char*, const char*, va_list) {
    if (reportsSeen++ == 0) action->act(*scene);
}

TEST(Handlers, WhatAHandlerDoesStaysAndTheRefusedCallAloneIsTakenBack) {
    ScratchDir dir;
    for (const RefusedCall& refused : kRefusedCalls)
        for (const HandlerAction& a : kActions) {
            const std::string what = std::string(refused.what) + ", the handler " + a.what;
            std::string with, without;
            {
                Scene s(dir);
                scene = &s;
                action = &a;
                reportsSeen = 0;
                tpdf_setErrorHandler(s.doc, actingHandler);
                refused.call(s);
                tpdf_setErrorHandler(s.doc, nullptr);
                EXPECT_GT(reportsSeen, 0) << what;
                with = s.finish();
            }
            {
                Scene s(dir);
                a.act(s);
                without = s.finish();
            }
            EXPECT_EQ(with, without) << what;
            expectReadersTakeIt(with, what);
        }
}

// A warning of a call that stands: the handler's failing calls take nothing of it back. (Their
// own reports come back to it: it makes them at the first level only.)
int failingDepth = 0;
void failingHandler(PdfDoc* doc, int, const char*, const char*, va_list) {
    if (failingDepth++ == 0) {
        tpdf_pointRect(doc, NAN, 0, 1, 1);
        EXPECT_EQ(tpdf_setCurrentPage(doc, 99), -1);
        tpdf_dashPattern(doc, "[0 0] 0");
    }
    --failingDepth;
}

TEST(Handlers, AHandlersFailingCallLeavesTheCallItReportsOnStanding) {
    ScratchDir dir;
    std::string with, without;
    {
        Scene s(dir);
        tpdf_setErrorHandler(s.doc, failingHandler);
        EXPECT_EQ(tpdf_pageInit(s.doc, 2, 0, "0 0 1 1", "0 0 1 1"), 0); // started: made current
        EXPECT_EQ(tpdf_setFont(s.doc, "NoSuchFont", nullptr, 12), 0);   // Times-Roman instead
        tpdf_setErrorHandler(s.doc, nullptr);
        tpdf_textAt(s.doc, 20, 20, 0, "on page 2");
        with = s.finish();
    }
    {
        Scene s(dir);
        tpdf_setCurrentPage(s.doc, 2);
        tpdf_setFont(s.doc, "NoSuchFont", nullptr, 12);
        tpdf_textAt(s.doc, 20, 20, 0, "on page 2");
        without = s.finish();
    }
    EXPECT_EQ(with, without);
    EXPECT_NE(with.find("/BaseFont /Times-Roman"), std::string::npos);
}

void closingHandler(PdfDoc* doc, int, const char*, const char*, va_list) { tpdf_close(doc); }

TEST(Handlers, AHandlerThatClosesTheDocumentLeavesNoCallOnIt) {
    ScratchDir dir;
    for (const RefusedCall& refused : kRefusedCalls) {
        Scene s(dir);
        tpdf_setErrorHandler(s.doc, closingHandler);
        refused.call(s);
        ReportLog log;
        // Every later call on it is refused by the registry of open documents.
        tpdf_pointRect(s.doc, 1, 1, 1, 1);
        EXPECT_EQ(tpdf_finalizeAll(s.doc), -1);
        EXPECT_TRUE(log.contains("1|TarvexPDF|tpdf_pointRect refused a document that is not open")) << refused.what;
        EXPECT_EQ(tpdf_axisPosition(s.doc, 1), 0.0f);
        s.doc = nullptr; // closed by the handler
    }
}

// Handlers that never return.
std::jmp_buf jumpBack;
int jumps = 0;

void jumpingHandler(PdfDoc*, int, const char*, const char*, va_list) {
    ++jumps;
    std::longjmp(jumpBack, 1);
}

// Runs call with a handler that leaves by longjmp at its first report.
void leftByLongjmp(PdfDoc* doc, void (*call)(Scene&), Scene& s) {
    tpdf_setErrorHandler(doc, jumpingHandler);
    if (setjmp(jumpBack) == 0) call(s);
    tpdf_setErrorHandler(doc, nullptr);
}

TEST(Handlers, AHandlerThatNeverReturnsLeavesLaterRefusedCallsTakenBack) {
    ScratchDir dir;
    std::string with, without;
    {
        Scene s(dir);
        jumps = 0;
        leftByLongjmp(s.doc, [](Scene& sc) { tpdf_drawMesh(sc.dense); }, s);
        leftByLongjmp(s.doc, [](Scene& sc) { tpdf_drawAxis(sc.denseAxis); }, s);
        EXPECT_EQ(jumps, 2);
        s.square(60);
        tpdf_drawMesh(s.dense); // refused again, and taken back again
        EXPECT_EQ(tpdf_drawAxis(s.denseAxis), -1);
        with = s.finish();
    }
    {
        Scene s(dir);
        s.square(60);
        without = s.finish();
    }
    EXPECT_EQ(with, without);
}

// A handler that leaves by longjmp at every report, call after call, leaves nothing of the
// reports behind: the heap in use stays as it was however often it leaves.
void refusedAndLeftByLongjmp(PdfDoc* doc) {
    if (setjmp(jumpBack) == 0) tpdf_pointRect(doc, NAN, 0, 1, 1);
}

TEST(Handlers, AHandlerThatNeverReturnsLeavesNoReportBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory aside: the heap in use says nothing here";
#endif
    Doc doc = startedDocument();
    tpdf_pageInit(doc.get(), 1, 0, "0 0 100 100", "0 0 100 100");
    tpdf_setErrorHandler(doc.get(), jumpingHandler);
    jumps = 0;
    for (int i = 0; i < 1000; ++i) refusedAndLeftByLongjmp(doc.get());
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 20000; ++i) refusedAndLeftByLongjmp(doc.get());
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_EQ(jumps, 21000);
    EXPECT_LT(after, before + 64 * 1024) << "bytes kept: " << after - before;
    tpdf_setErrorHandler(doc.get(), nullptr);
}

// A call that makes two reports (an output name that is a FIFO: refused at once, and why),
// whose handler leaves by longjmp at the first: the second is dropped as the next call begins,
// and none is held after it, however often it happens.
void twoReportsLeftByLongjmp(const std::string& fifo) {
    PdfDoc* doc = tpdf_open(0, nullptr);
    tpdf_setOutputFileName(doc, fifo.c_str());
    tpdf_setErrorHandler(doc, jumpingHandler);
    if (setjmp(jumpBack) == 0) tpdf_init(doc);
    tpdf_setErrorHandler(doc, nullptr);
    tpdf_close(doc);
}

TEST(Handlers, AHandlerThatNeverReturnsLeavesNoneOfSeveralReportsHeld) {
    ScratchDir dir;
    const std::string fifo = dir.file("out.pdf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    jumps = 0;
    for (int i = 0; i < 100; ++i) {
        twoReportsLeftByLongjmp(fifo);
        ASSERT_EQ(tpdf::held_reports::count, 0u) << "after call " << i;
    }
    EXPECT_EQ(jumps, 100);
}

TEST(Handlers, ALongjmpOutOfAFailedFinalizeLetsNoFileBeSavedAsWhole) {
    ScratchDir dir;
    Scene s(dir);
    float w = 0, h = 0, xs = 0, ys = 0;
    ASSERT_EQ(tpdf_importImage(s.doc, s.picture.c_str(), 0, 1, 1, 0, &w, &h, &xs, &ys, 1), 0);
    std::filesystem::remove(s.picture); // gone before the file is written
    jumps = 0;
    leftByLongjmp(s.doc, [](Scene& sc) { tpdf_finalizeAll(sc.doc); }, s);
    EXPECT_EQ(jumps, 1);
    const std::string out = dir.file("out.pdf");
    EXPECT_EQ(tpdf_savePDFmemoryStreamToFile(s.doc, out.c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(tpdf_finalizeAll(s.doc), -1); // and it is not written again
}

} // namespace

namespace {

// A mesh drawn on a finalised page: every line is refused with the same report, and the x mesh,
// of steps too fine, with one of its own.
struct FinalisedMesh {
    FinalisedMesh() : doc(startedDocument()) {
        tpdf_setErrorHandler(doc.get(), nullptr);
        tpdf_pageInit(doc.get(), 1, 0, "0 0 300 300", "0 0 300 300");
        domain = tpdf_createPlotDomain(50, 50, 200, 200, 0, 10, 0, 10, 0, 0, 0);
        tpdf_setPlotDomain(doc.get(), domain);
        tpdf_finalizePage(doc.get(), 1);
    }
    ~FinalisedMesh() { tpdf_freePlotDomain(domain); }
    Doc doc;
    PdfPlotDomain* domain = nullptr;
};

std::vector<std::string> delivered;
std::function<void()> atFirstReport;

void listingHandler(PdfDoc*, int, const char*, const char* format, va_list args) {
    char text[8192];
    std::vsnprintf(text, sizeof text, format, args);
    delivered.emplace_back(text);
    if (delivered.size() == 1 && atFirstReport) atFirstReport();
}

std::vector<std::string> reportsOf(PdfDoc* doc, const std::function<void()>& call,
                                   std::function<void()> handlerCall = {}) {
    delivered.clear();
    atFirstReport = std::move(handlerCall);
    tpdf_setErrorHandler(doc, listingHandler);
    call();
    tpdf_setErrorHandler(doc, nullptr);
    atFirstReport = {};
    return delivered;
}

const char* const kNoPage = "Drawing needs a page open for drawing: none is started, or it is finalized";

TEST(Handlers, AReportMadeAgainByOneCallIsToldOnceWithItsCount) {
    FinalisedMesh m;
    tpdf_setMeshSteps(m.domain, 0, 0, 1e-5f, 0, 1e-5f);
    const std::vector<std::string> coarse = reportsOf(m.doc.get(), [&] {
        tpdf_setMeshSteps(m.domain, 0, 0, 1, 0, 1);
        tpdf_drawMesh(m.domain);
    });
    ASSERT_EQ(coarse.size(), 1u);
    EXPECT_TRUE(std::regex_match(coarse[0], std::regex(std::string(kNoPage) + R"( \(\d\d+ times\))")))
        << coarse[0];
    // A call of a hundred thousand refused lines: told once.
    tpdf_setMeshSteps(m.domain, 0, 0, 1e-3f, 0, 1e-3f);
    tpdf_setMeshSteps(m.domain, 1, 0, 1e-3f, 0, 1e-3f);
    const std::vector<std::string> dense = reportsOf(m.doc.get(), [&] { tpdf_drawMesh(m.domain); });
    ASSERT_EQ(dense.size(), 1u);
    EXPECT_TRUE(std::regex_match(dense[0], std::regex(std::string(kNoPage) + R"( \(\d{6,} times\))")))
        << dense[0];
    // Calls one after another are told apart, each with its own count.
    const std::vector<std::string> twice = reportsOf(m.doc.get(), [&] {
        tpdf_pointRect(m.doc.get(), 1, 1, 2, 2);
        tpdf_pointRect(m.doc.get(), 1, 1, 2, 2);
    });
    EXPECT_EQ(twice, (std::vector<std::string>{kNoPage, kNoPage}));
}

// The peak of this process's resident memory while call runs, above what it held before, in kB
// (-1 where the system does not tell).
long peakGrowthKb(const std::function<void()>& call) {
    const auto field = [](const char* name) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
        return -1L;
    };
    if (!(std::ofstream("/proc/self/clear_refs") << "5")) return -1; // the peak starts again here
    const long before = field("VmRSS:");
    call();
    const long peak = field("VmHWM:");
    return before < 0 || peak < 0 ? -1 : peak - before;
}

// While a call repeats a report a hundred thousand times, it holds no more memory for it.
TEST(Handlers, ARepeatedReportHoldsFlatMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory aside: resident memory says nothing here";
#endif
    FinalisedMesh m;
    tpdf_setMeshSteps(m.domain, 0, 0, 1e-3f, 0, 1e-3f);
    tpdf_setMeshSteps(m.domain, 1, 0, 1e-3f, 0, 1e-3f);
    tpdf_setErrorHandler(m.doc.get(), listingHandler);
    delivered.clear();
    const long growth = peakGrowthKb([&] { tpdf_drawMesh(m.domain); });
    tpdf_setErrorHandler(m.doc.get(), nullptr);
    if (growth < 0) GTEST_SKIP() << "no resident memory peak to read";
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_LT(growth, 4 * 1024) << "kB held while the call ran";
}

// The ready-made handler prints the counted report as one line.
TEST(Handlers, TheReadyMadeHandlerPrintsARepeatedReportOnce) {
    FinalisedMesh m;
    tpdf_setErrorHandler(m.doc.get(), tpdf_defaultErrorHandler);
    tpdf_setMeshSteps(m.domain, 0, 0, 1e-3f, 0, 1e-3f);
    tpdf_setMeshSteps(m.domain, 1, 0, 1e-3f, 0, 1e-3f);
    ScratchDir dir;
    const std::string err = dir.file("stderr.txt");
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    tpdf_drawMesh(m.domain);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    const std::string printed = readText(err);
    EXPECT_EQ(countOf(printed, "\n"), 1) << printed.substr(0, 300);
    EXPECT_TRUE(std::regex_match(printed, std::regex(std::string("TarvexPDF: ") + kNoPage + R"( \(\d+ times\)\.\n)")))
        << printed.substr(0, 300);
    tpdf_setErrorHandler(m.doc.get(), nullptr);
}

// A handler that answers the first report with calls of its own gets the call's other reports
// all the same, after those of its own calls.
TEST(Handlers, AHandlersOwnCallsLoseNoneOfTheCallsReports) {
    FinalisedMesh m;
    tpdf_setMeshSteps(m.domain, 0, 0, 1e-5f, 0, 1e-5f); // the x mesh refused as too fine
    PdfDoc* doc = m.doc.get();
    const auto call = [&] { tpdf_drawMesh(m.domain); };
    const std::vector<std::string> alone = reportsOf(doc, call);
    ASSERT_EQ(alone.size(), 2u);
    const struct {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> ownReports;
    } kAnswers[] = {
        {"counts the fonts", [&] { tpdf_fontCount(doc); }, {}},
        {"makes a refused call", [&] { tpdf_pointRect(doc, 1, 1, 2, 2); }, {kNoPage}},
        {"draws the mesh again", [&] { tpdf_drawMesh(m.domain); }, alone},
        {"builds another document", [] {
             Doc other = startedDocument();
             tpdf_pageInit(other.get(), 1, 0, "0 0 10 10", "0 0 10 10");
         }, {}},
    };
    for (const auto& answer : kAnswers) {
        std::vector<std::string> expected{alone.front()};
        expected.insert(expected.end(), answer.ownReports.begin(), answer.ownReports.end());
        expected.insert(expected.end(), alone.begin() + 1, alone.end());
        EXPECT_EQ(reportsOf(doc, call, answer.act), expected) << answer.what;
        EXPECT_EQ(tpdf::held_reports::count, 0u) << answer.what;
    }
}

// A handler's own call whose handler leaves by longjmp back into the first handler: that call's
// other reports are dropped, the first call's still arrive.
std::jmp_buf intoTheHandler;
int innerReports = 0;

void leavingInnerHandler(PdfDoc*, int, const char*, const char*, va_list) {
    ++innerReports;
    std::longjmp(intoTheHandler, 1);
}

TEST(Handlers, ALongjmpIntoAHandlerDropsOnlyTheInnerCallsReports) {
    FinalisedMesh m;
    tpdf_setMeshSteps(m.domain, 0, 0, 1e-5f, 0, 1e-5f);
    PdfDoc* doc = m.doc.get();
    const std::vector<std::string> alone = reportsOf(doc, [&] { tpdf_drawMesh(m.domain); });
    innerReports = 0;
    const std::vector<std::string> got = reportsOf(doc, [&] { tpdf_drawMesh(m.domain); }, [&] {
        tpdf_setErrorHandler(doc, leavingInnerHandler);
        if (setjmp(intoTheHandler) == 0) tpdf_drawMesh(m.domain); // two reports: one is given
        tpdf_setErrorHandler(doc, listingHandler);
    });
    EXPECT_EQ(innerReports, 1);
    EXPECT_EQ(got, alone);
    tpdf_fontCount(doc);
    EXPECT_EQ(tpdf::held_reports::count, 0u);
}

} // namespace

// Records a caller holds past their life, or copies: a document after tpdf_close, an axis or a
// plot domain freed or copied by value. Each is refused with a report and nothing is read or
// freed through it. And axis labels, written whole however long.
#include "pdf_fixtures.h"

#include <malloc.h>
#include <regex>

using namespace tpdf_test;

namespace {

TEST(Records, CallsOnAClosedDocumentAreRefusedWithAReport) {
    ReportLog log;
    PdfDoc* doc = tpdf_open(0, nullptr);
    tpdf_init(doc);
    tpdf_pageInit(doc, 1, 0, "0 0 100 100", "0 0 100 100");
    tpdf_close(doc);
    const struct {
        const char* call;
        std::function<bool()> refused;
    } calls[] = {
        {"tpdf_pointRect", [&] { tpdf_pointRect(doc, 1, 1, 1, 1); return true; }},
        {"tpdf_setErrorHandler", [&] { return tpdf_setErrorHandler(doc, nullptr) == nullptr; }},
        {"tpdf_pageInit", [&] { return tpdf_pageInit(doc, 2, 0, "0 0 1 1", "0 0 1 1") == -1; }},
        {"tpdf_finalizeAll", [&] { return tpdf_finalizeAll(doc) == -1; }},
        {"tpdf_getOutputFileName", [&] { return tpdf_getOutputFileName(doc) == nullptr; }},
        {"tpdf_close", [&] { tpdf_close(doc); return true; }},
    };
    for (const auto& c : calls) {
        log.clear();
        EXPECT_TRUE(c.refused()) << c.call;
        EXPECT_TRUE(log.contains(std::string("1|TarvexPDF|") + c.call +
                                 " refused a document that is not open"))
            << c.call;
    }
}

TEST(Records, AxesAndDomainsFreedOrCopiedAreRefusedNeverFreed) {
    Doc doc = startedDocument();
    ReportLog log(doc.get());
    tpdf_pageInit(doc.get(), 1, 0, "0 0 300 300", "0 0 300 300");
    PdfPlotDomain* domain = tpdf_createPlotDomain(10, 10, 200, 200, 0, 1, 0, 1, 0, 0, 0);
    PdfAxis* axis = tpdf_createAxis(0, 200, 0, 0, 1);
    PdfAxis axisCopy = *axis;
    PdfPlotDomain domainCopy = *domain;
    const struct {
        const char* what;
        std::function<void()> call;
    } refused[] = {
        {"freeing an axis copy", [&] { tpdf_freeAxis(&axisCopy); }},
        {"a title on an axis copy", [&] { tpdf_setAxisTitle(&axisCopy, "t", "Helvetica", "WinAnsiEncoding", 9); }},
        {"drawing an axis copy", [&] { EXPECT_EQ(tpdf_drawAxis(&axisCopy), -1); }},
        {"ticks of an axis copy", [&] { tpdf_setAxisTicks(&axisCopy, 0, 0, 0); }},
        {"attaching to a domain copy", [&] { tpdf_attachAxis(axis, &domainCopy, 0, 0); }},
        {"freeing a domain copy", [&] { tpdf_freePlotDomain(&domainCopy); }},
        {"making a domain copy current", [&] { EXPECT_EQ(tpdf_setPlotDomain(doc.get(), &domainCopy), nullptr); }},
        {"mesh steps of a domain copy", [&] { EXPECT_EQ(tpdf_setMeshSteps(&domainCopy, 0, 0, 1, 0, 1), -1); }},
    };
    for (const auto& r : refused) {
        log.clear();
        r.call();
        EXPECT_FALSE(log.lines().empty()) << r.what;
        for (const std::string& line : log.lines()) EXPECT_EQ(line.rfind("1|", 0), 0u) << r.what << ": " << line;
    }
    // The originals are whole: drawn, then freed; after that they are refused in turn.
    tpdf_setPlotDomain(doc.get(), domain);
    tpdf_attachAxis(axis, domain, 0, 0);
    EXPECT_EQ(tpdf_drawAxis(axis), 0);
    tpdf_freeAxis(axis);
    tpdf_freePlotDomain(domain);
    log.clear();
    tpdf_setAxisTicks(axis, 1, 1, 1);
    EXPECT_EQ(tpdf_drawAxis(axis), -1);
    tpdf_freeAxis(axis);
    tpdf_drawMesh(domain);
    tpdf_freePlotDomain(domain);
    EXPECT_EQ(log.lines().size(), 5u);
    EXPECT_EQ(tpdf_axisPosition(doc.get(), 1), 0.0f); // the document forgot its axis
    ASSERT_EQ(tpdf_finalizeAll(doc.get()), 0);
    expectReadersTakeIt(outputOf(doc.get()), "after the refused records");
}

// A record that has gone is refused even when the next ones made come after it, a hundred
// records later: its pointer, left with the caller, never reaches a new record, whatever address
// that one has.
void makeAndLetGo(int documents, int domains) {
    for (int i = 0; i < documents; ++i) tpdf_close(tpdf_open(0, nullptr));
    for (int i = 0; i < domains; ++i) {
        tpdf_freePlotDomain(tpdf_createPlotDomain(10, 10, 200, 200, 0, 1, 0, 1, 0, 0, 0));
        tpdf_freeAxis(tpdf_createAxis(0, 200, 0, 0, 1));
    }
}

TEST(Records, ARecordGoneIsRefusedWhenTheNextOneIsMade) {
    ReportLog log;
    const auto refusedWithReport = [&](const char* what) {
        EXPECT_TRUE(log.contains("refused")) << what;
        log.clear();
    };
    const auto build = [](PdfDoc* doc, const char* title) {
        tpdf_setTitle(doc, title);
        tpdf_init(doc);
        tpdf_pageInit(doc, 1, 0, "0 0 100 100", "0 0 100 100");
        tpdf_pointRect(doc, 10, 10, 20, 20);
        tpdf_fillPath(doc);
    };
    // The document made after a closed one gets none of the calls made on the closed one.
    std::string alone;
    {
        PdfDoc* doc = tpdf_open(0, nullptr);
        build(doc, "the new one");
        EXPECT_EQ(tpdf_finalizeAll(doc), 0);
        alone = outputOf(doc);
        tpdf_close(doc);
    }
    for (int round = 0; round < 4; ++round) {
        PdfDoc* gone = tpdf_open(0, nullptr);
        build(gone, "the closed one");
        tpdf_close(gone);
        makeAndLetGo(round * 10, round * 25);
        PdfDoc* doc = tpdf_open(0, nullptr);
        tpdf_setErrorHandler(doc, nullptr);
        build(doc, "the new one");
        log.clear();
        tpdf_setTitle(gone, "set through the closed one");
        tpdf_pointRect(gone, 50, 50, 20, 20);
        tpdf_fillPath(gone);
        refusedWithReport("calls on the closed document");
        EXPECT_EQ(tpdf_finalizeAll(gone), -1);
        refusedWithReport("finalising the closed document");
        tpdf_close(gone);
        refusedWithReport("closing the closed document again");
        ASSERT_EQ(tpdf_finalizeAll(doc), 0);
        EXPECT_EQ(outputOf(doc), alone) << "round " << round;
        tpdf_close(doc);
    }
    // A domain or axis made after one freed is not freed through the old pointer.
    Doc doc = startedDocument();
    tpdf_setErrorHandler(doc.get(), nullptr);
    tpdf_pageInit(doc.get(), 1, 0, "0 0 300 300", "0 0 300 300");
    for (int round = 0; round < 4; ++round) {
        PdfPlotDomain* goneDomain = tpdf_createPlotDomain(10, 10, 200, 200, 0, 1, 0, 1, 0, 0, 0);
        tpdf_freePlotDomain(goneDomain);
        PdfAxis* goneAxis = tpdf_createAxis(0, 200, 0, 0, 1);
        tpdf_freeAxis(goneAxis);
        makeAndLetGo(round * 10, round * 25);
        PdfPlotDomain* domain = tpdf_createPlotDomain(10, 10, 200, 200, 0, 1, 0, 1, 0, 0, 0);
        PdfAxis* axis = tpdf_createAxis(0, 200, 0, 0, 1);
        log.clear();
        tpdf_freePlotDomain(goneDomain);
        refusedWithReport("freeing the freed domain");
        tpdf_freeAxis(goneAxis);
        refusedWithReport("freeing the freed axis");
        tpdf_setPlotDomain(doc.get(), domain);
        tpdf_attachAxis(axis, domain, 0, 0);
        EXPECT_EQ(tpdf_drawAxis(axis), 0) << "round " << round << ": the new axis and domain are whole";
        tpdf_freeAxis(axis);
        tpdf_freePlotDomain(domain);
    }
    EXPECT_TRUE(log.lines().empty());
}

// Every label shown on an axis, in the order drawn.
std::vector<std::string> labels(const std::string& content) {
    static const std::regex shown(R"(\(([^)]*)\) Tj)");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), shown); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

TEST(Records, AxisLabelsAreWrittenWholeHoweverLong) {
    Doc doc = startedDocument();
    tpdf_pageInit(doc.get(), 1, 0, "0 0 600 300", "0 0 600 300");
    PdfPlotDomain* domain = tpdf_createPlotDomain(50, 50, 500, 200, 0, 1, 0, 1, 0, 0, 0);
    tpdf_setPlotDomain(doc.get(), domain);
    PdfAxis* numbers = tpdf_createAxis(0, 500, 0, 0, 1e32f);
    tpdf_attachAxis(numbers, domain, 0, 0);
    tpdf_setAxisFont(numbers, "%.0f", "Helvetica", 6);
    ASSERT_EQ(tpdf_setAxisTickSteps(numbers, 0, 5e31f, 0, 5e31f), 0);
    ASSERT_EQ(tpdf_drawAxis(numbers), 0);

    const std::string longMonth(60, 'M');
    const char* names[12];
    for (const char*& n : names) n = longMonth.c_str();
    tpdf_setMonthNames(doc.get(), names);
    struct tm start = fixedTime(), end = fixedTime();
    end.tm_mon += 3; // a label a month
    PdfAxis* months = tpdf_createTimeAxis(0, 500, 2, &start, &end);
    tpdf_setTimeAxisFont(months, 1, 0, "Helvetica", 6);
    tpdf_attachAxis(months, domain, 0, 100);
    ASSERT_EQ(tpdf_drawAxis(months), 0);
    tpdf_freeAxis(numbers);
    tpdf_freeAxis(months);
    tpdf_freePlotDomain(domain);
    ASSERT_EQ(tpdf_finalizeAll(doc.get()), 0);
    const std::string pdf = outputOf(doc.get());
    const std::vector<std::string> shown = labels(contentStream(pdf, 6));
    char top[64];
    std::snprintf(top, sizeof top, "%.0f", 2.0 * static_cast<double>(5e31f));
    EXPECT_NE(std::find(shown.begin(), shown.end(), top), shown.end()) << "the 1e32 tick reads " << top;
    EXPECT_NE(std::find(shown.begin(), shown.end(), longMonth + " 2024"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), longMonth), shown.end());
    expectReadersTakeIt(pdf, "labels of 33 characters");
}

} // namespace

namespace {

// Kept from reuse by count: no document opened before 256 more have closed is made at a closed
// one's address, and calls through its pointer are refused, the live document untouched.
TEST(Records, AClosedDocumentStaysRefusedUntil256MoreHaveClosed) {
    ReportLog log;
    PdfDoc* gone = tpdf_open(0, nullptr);
    tpdf_close(gone);
    for (int closedSince = 0; closedSince < 256; ++closedSince) {
        PdfDoc* doc = tpdf_open(0, nullptr);
        ASSERT_NE(doc, gone) << "opened after " << closedSince << " more closed";
        tpdf_setErrorHandler(doc, nullptr);
        tpdf_init(doc);
        log.clear();
        EXPECT_EQ(tpdf_pageInit(gone, 1, 0, "0 0 100 100", "0 0 100 100"), -1);
        EXPECT_TRUE(log.contains("1|TarvexPDF|tpdf_pageInit refused a document that is not open"));
        EXPECT_EQ(tpdf_setCurrentPage(doc, 1), -1) << "a page was started through the closed one";
        tpdf_close(doc);
    }
}

// What the closed documents keep from reuse stays bounded however many close.
TEST(Records, ClosedDocumentsHoldFlatMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory aside: the heap in use says nothing here";
#endif
    makeAndLetGo(300, 0);
    const std::size_t before = mallinfo2().uordblks;
    makeAndLetGo(3000, 300);
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + 64 * 1024) << "bytes kept: " << after - before;
}

} // namespace

// Documents built side by side on several threads, each with plot domains and axes made and
// freed while the other threads open, draw in and close their own: every file is the same
// bytes as the document made alone. Run under the address and thread sanitizers too.
#include "pdf_fixtures.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace tpdf_test;

namespace {

constexpr int kThreads = 4;
constexpr int kDocumentsPerThread = 30;

// Document n: a caller's plot domain with a mesh and two axes, freed while the document is
// still open (it is current there, and the x axis was the last drawn), then a second page in
// the page's own domain; each document differs from the others by its ranges and title.
std::string buildDocument(int n) {
    Doc doc(openScanningDocument());
    PdfDoc* d = doc.get();
    tpdf_setErrorHandler(d, nullptr);
    tpdf_init(d);
    tpdf_pageInit(d, 1, 0, "0 0 612 792", "0 0 612 792");
    const std::string title = "document " + std::to_string(n);
    tpdf_setTitle(d, title.c_str());

    PdfPlotDomain* domain = tpdf_createPlotDomain(72, 72, 400, 300, 0, 10.0f + static_cast<float>(n), 0, 100, 0, 0, 0);
    tpdf_setPlotDomain(d, domain);
    tpdf_drawMesh(domain);
    PdfAxis* y = tpdf_createAxis(90, 300, 0, 0, 100);
    tpdf_attachAxis(y, domain, 0, 0);
    tpdf_drawAxis(y);
    PdfAxis* x = tpdf_createAxis(0, 400, 0, 0, 10.0f + static_cast<float>(n));
    tpdf_attachAxis(x, domain, 0, 0);
    tpdf_setAxisTitle(x, title.c_str(), "Helvetica", "WinAnsiEncoding", 14);
    tpdf_drawAxis(x);
    tpdf_freeAxis(y);
    tpdf_freeAxis(x);
    tpdf_pointRect(d, static_cast<float>(n % 7), 1, 2, 3); // in the caller's domain
    tpdf_fillPath(d);
    tpdf_freePlotDomain(domain);
    tpdf_pointRect(d, 1, 1, 2, 3); // in the page's own domain again
    tpdf_fillPath(d);

    tpdf_pageInit(d, 2, 0, "0 0 300 300", "0 0 300 300");
    PdfPlotDomain* second = tpdf_createPlotDomain(10, 10, 200, 200, 1, 1000, 0, 1, 1, 0, 0);
    tpdf_setPlotDomain(d, second);
    PdfAxis* log = tpdf_createAxis(0, 200, 1, 1, 1000);
    tpdf_attachAxis(log, second, 0, 0);
    tpdf_drawAxis(log);
    tpdf_freePlotDomain(second); // before the axis: the axis forgets it
    EXPECT_EQ(tpdf_drawAxis(log), -1);
    tpdf_freeAxis(log);
    EXPECT_EQ(tpdf_finalizeAll(d), 0);
    return outputOf(d);
}

TEST(Threads, DocumentsBuiltSideBySideAreTheBytesOfEachMadeAlone) {
    std::vector<std::string> alone;
    for (int n = 0; n < kThreads * kDocumentsPerThread; ++n) alone.push_back(buildDocument(n));
    expectReadersTakeIt(alone.front(), "a document of the threads");

    std::atomic<int> different{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDocumentsPerThread; ++i) {
                const int n = t * kDocumentsPerThread + i;
                if (buildDocument(n) != alone[static_cast<std::size_t>(n)]) ++different;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(different.load(), 0);
}

// A plot domain and an axis handed from one thread to another once their first document is done
// with them (it draws in a domain of its own then): the second thread draws them on its own
// document and frees them while the first goes on drawing and switching domains on its own.
// Neither thread reads what the other writes (the thread sanitizer build tells).
TEST(Threads, DomainsAndAxesHandedToAnotherThreadLeaveTheFirstDocumentAlone) {
    constexpr int kHandOvers = 40;
    std::atomic<PdfAxis*> handed{nullptr};
    std::atomic<int> drawnByTheSecond{0};
    std::thread second([&] {
        for (int i = 0; i < kHandOvers; ++i) {
            PdfAxis* axis = nullptr;
            while (!(axis = handed.exchange(nullptr))) std::this_thread::yield();
            Doc doc = startedDocument();
            tpdf_setErrorHandler(doc.get(), nullptr);
            tpdf_pageInit(doc.get(), 1, 0, "0 0 300 300", "0 0 300 300");
            PdfPlotDomain* domain = axis->domain;
            tpdf_setPlotDomain(doc.get(), domain);
            tpdf_drawMesh(domain);
            if (tpdf_drawAxis(axis) == 0) ++drawnByTheSecond;
            tpdf_freePlotDomain(domain);
            tpdf_freeAxis(axis);
            EXPECT_EQ(tpdf_finalizeAll(doc.get()), 0);
        }
    });
    Doc first = startedDocument();
    tpdf_setErrorHandler(first.get(), nullptr);
    tpdf_pageInit(first.get(), 1, 0, "0 0 300 300", "0 0 300 300");
    PdfPlotDomain* own = tpdf_createPlotDomain(10, 10, 100, 100, 0, 1, 0, 1, 0, 0, 0);
    PdfAxis* ownAxis = tpdf_createAxis(0, 100, 0, 0, 1);
    tpdf_attachAxis(ownAxis, own, 0, 0);
    for (int i = 0; i < kHandOvers; ++i) {
        PdfPlotDomain* domain = tpdf_createPlotDomain(10, 10, 200, 200, 0, 10, 0, 10, 0, 0, 0);
        PdfAxis* axis = tpdf_createAxis(0, 200, 0, 0, 10);
        tpdf_attachAxis(axis, domain, 0, 0);
        tpdf_setPlotDomain(first.get(), domain);
        tpdf_drawAxis(axis);
        tpdf_setPlotDomain(first.get(), own); // done with them
        tpdf_drawAxis(ownAxis);
        handed.store(axis);
        for (int k = 0; k < 20; ++k) {
            tpdf_setPlotDomain(first.get(), own);
            tpdf_drawAxis(ownAxis);
            tpdf_setCurrentPage(first.get(), 1);
        }
        while (handed.load()) std::this_thread::yield();
    }
    second.join();
    EXPECT_EQ(drawnByTheSecond.load(), kHandOvers);
    tpdf_freeAxis(ownAxis);
    tpdf_freePlotDomain(own);
    ASSERT_EQ(tpdf_finalizeAll(first.get()), 0);
    expectReadersTakeIt(outputOf(first.get()), "the first thread's document");
}

// The process-wide counter hands each thread numbers no other thread gets.
TEST(Threads, UniqueIdsDrawnOnFourThreadsAreDistinct) {
    constexpr int kEach = 20000;
    std::vector<std::vector<int>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kEach; ++i) drawn[static_cast<std::size_t>(t)].push_back(tpdf_uniqueId(nullptr));
        });
    for (std::thread& thread : threads) thread.join();
    std::vector<int> all;
    for (const std::vector<int>& ids : drawn) all.insert(all.end(), ids.begin(), ids.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// Two threads calling on one document at once: a call that finds the other thread in it is
// refused with a report and changes nothing; every other call is drawn whole, once.
std::atomic<int> busyReports{0}, refusedFills{0}, otherReports{0};

void countingGlobalHandler(int, const char*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (!std::strstr(text, "refused a document that another thread is in a call on")) ++otherReports;
    else if (std::strncmp(text, "tpdf_fillDomainGray ", 20) == 0) ++refusedFills;
    else ++busyReports;
}

TEST(Threads, ASecondThreadInADocumentIsRefusedAndChangesNothing) {
    constexpr int kCalls = 20000;
    Doc doc = startedDocument();
    PdfDoc* d = doc.get();
    tpdf_setErrorHandler(d, nullptr);
    tpdf_pageInit(d, 1, 0, "0 0 300 300", "0 0 300 300");
    PdfPlotDomain* domain = tpdf_createPlotDomain(10, 10, 100, 100, 0, 1, 0, 1, 0, 0, 0);
    tpdf_setPlotDomain(d, domain);
    busyReports = 0;
    refusedFills = 0;
    otherReports = 0;
    const PdfGlobalErrorHandler before = tpdf_setGlobalErrorHandler(countingGlobalHandler);
    std::atomic<int> ready{0};
    const auto draw = [&](float gray) {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kCalls; ++i) {
            tpdf_fillDomainGray(domain, gray);
            tpdf_setTitle(d, "two threads");
        }
    };
    std::thread first(draw, 0.25f), second(draw, 0.75f);
    first.join();
    second.join();
    tpdf_setGlobalErrorHandler(before);
    EXPECT_EQ(otherReports.load(), 0);
    tpdf_freePlotDomain(domain);
    ASSERT_EQ(tpdf_finalizeAll(d), 0);
    const std::string pdf = outputOf(d);
    // Each fill drawn is one whole rectangle; each refused one left nothing.
    const int fills = countOf(pdf, " re\n");
    EXPECT_GT(fills, 0);
    EXPECT_LE(fills, 2 * kCalls);
    EXPECT_EQ(fills + refusedFills.load(), 2 * kCalls);
    expectReadersTakeIt(pdf, "a document two threads called on");
}

} // namespace

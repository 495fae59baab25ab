/* A caller that knows only tpdf.h and hands the library what a careless or hostile program
 * would: action texts readers cannot follow, angles beyond the number limit, a CID font with an
 * encoding that is no CMap, records filled by hand with counts, pointers and names that do not
 * hold, records used after they were freed or closed, a handler that leaves by longjmp, and an
 * empty page in file mode. Every such call must be refused with a report, and a
 * document with the refused calls must be byte for byte the document without them.
 * Usage: pdf_hostile_records_caller OUT-BASE. Writes OUT-BASE-with.pdf, OUT-BASE-without.pdf and
 * OUT-BASE-file-mode.pdf; exit 0 when every call answered as expected. */
#include "tpdf.h"

#include <float.h>
#include <limits.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs four groups of hostile calls against the library and turns each unexpected answer into a
   failure. Two global tallies are shared by everything: failures, which sets the exit status, and
   reports, which every error handler bumps. Each probe first snapshots reports with start() and
   then calls refused(), which checks both the refusal value and that at least one new report
   arrived. main installs the global handler before any document exists and then runs the groups in
   turn: byte comparison, hand-filled records, records past their life, and file mode. */
static int failures = 0;
/* Per-document and global handlers both add to this one tally, so a refusal counts whichever
   handler the library routes it through. */
static int reports = 0;

/* Records a failure and carries on, so one run lists every unexpected answer. */
static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "unexpected: %s\n", what);
        ++failures;
    }
}

/* Per-document handler. It only counts the report, so the library keeps going after each refusal. */
static void countReport(PdfDoc* doc, int level, const char* module, const char* format, va_list args) {
    (void)doc, (void)level, (void)module, (void)format, (void)args;
    ++reports;
}

/* Global handler for reports raised outside a document's handler; it feeds the same tally. */
static void countGlobalReport(int level, const char* module, const char* format, va_list args) {
    (void)level, (void)module, (void)format, (void)args;
    ++reports;
}

/* A refused call: its answer is the refusal, and it reported. */
static int before = 0;
/* Snapshot taken just before a probe, so refused() sees only the reports that probe caused. */
static void start(void) { before = reports; }
/* For calls that return nothing, callers pass answered as 1, which leaves only the report check. */
static void refused(int answered, const char* what) {
    char line[512];
    snprintf(line, sizeof line, "%s (%s)", what, answered ? "answer" : "wrong answer");
    expect(answered, line);
    snprintf(line, sizeof line, "%s (no report)", what);
    expect(reports > before, line);
}

/* ---- Calls on a document: the same program with and without them ------------------------ */

static const char* const unfollowableActions[] = {
    "/S /Named /N /NextPage /Next 99 0 R",
    "/S /Named /N /NextPage /Next 1 0 R",
    "/S /Named /N /NextPage /Next [5 0 R 1 0 R]",
    "/S /Named /N /NextPage /Next [<< /S /Named /N /FirstPage >> 3 0 R]",
    "/S /Named /N /NextPage /Next << /S /URI /URI 5 >>",
    "/S /URI",
    "/S /URI /URI 5",
    "/S /URI /URI /x",
    "/S /Named",
    "/S /Named /N (NextPage)",
    "/S /GoTo /D 5",
    "/S /GoToR /D [0 /Fit]",
    "/S /Launch /Win << /F (x.exe) >>",
    "/S /JavaScript /JS 5 0 R",
    "/S /Unknown",
};

/* Each unfollowable action is tried twice: as a link, refused with -1, and as an outline entry,
   refused with NULL. */
static void hostileCalls(PdfDoc* d) {
    size_t i = 0;
    for (i = 0; i < sizeof unfollowableActions / sizeof unfollowableActions[0]; ++i) {
        start();
        refused(tpdf_actionLink(d, 72, 600, 200, 620, unfollowableActions[i], NULL) == -1, unfollowableActions[i]);
        start();
        refused(tpdf_addOutlineAction(d, NULL, 0, 1, unfollowableActions[i], "lost") == NULL, unfollowableActions[i]);
    }
    start();
    /* These calls return nothing, so the only proof of refusal is the report, and later the
       unchanged bytes. */
    tpdf_rotateDegrees(d, 3.402e38f);
    refused(1, "tpdf_rotateDegrees 3.402e38");
    start();
    tpdf_rotateText(d, FLT_MAX);
    refused(1, "tpdf_rotateText FLT_MAX");
    start();
    tpdf_skewText(d, FLT_MAX, 0);
    refused(1, "tpdf_skewText FLT_MAX 0");
    start();
    tpdf_skewText(d, 0, -FLT_MAX);
    refused(1, "tpdf_skewText 0 -FLT_MAX");
    start();
    tpdf_textAt(d, 72, 500, FLT_MAX, "lost");
    refused(1, "tpdf_textAt at an angle of FLT_MAX");
    start();
    tpdf_pointRotatedRect(d, 72, 72, 10, 10, -3.402e38f);
    refused(1, "tpdf_pointRotatedRect at an angle of -3.402e38");
    start();
    /* A refusal from tpdf_setFont is 2, while an accepted font answers 0, as at the Helvetica
       call. */
    refused(tpdf_setFont(d, "HeiseiMin-W3", "WinAnsiEncoding", 9) == 2, "HeiseiMin-W3 WinAnsiEncoding");
    start();
    refused(tpdf_setFont(d, "STSong-Light", "UniJIS-UCS2-H", 9) == 2, "STSong-Light with a Japanese CMap");
}

/* Builds the same document each time; only the hostile calls differ. */
static PdfDoc* document(int withHostileCalls) {
    struct tm when;
    PdfDoc* d = tpdf_open(0, NULL);
    /* Zeroing leaves every unset time field at 0, and the creation time is fixed so both documents
       carry the same time. */
    memset(&when, 0, sizeof when);
    when.tm_year = 124, when.tm_mon = 2, when.tm_mday = 1, when.tm_hour = 12;
    /* The handler is set before tpdf_init so that any report raised during set-up is counted too. */
    tpdf_setErrorHandler(d, countReport);
    tpdf_setCreationTime(d, &when);
    tpdf_init(d);
    tpdf_pageInit(d, 1, 0, "0 0 612 792", "0 0 612 792");
    tpdf_beginText(d, 0);
    expect(tpdf_setFont(d, "Helvetica", "WinAnsiEncoding", 12) == 0, "Helvetica");
    tpdf_textAt(d, 72, 720, 0, "Hostile records caller");
    /* Placed inside the text block and before the valid rotate, skew and font calls, so any state
       a refused call left behind would change later output and break the byte comparison. */
    if (withHostileCalls) hostileCalls(d);
    tpdf_rotateText(d, 30);
    tpdf_skewText(d, 10, 0);
    /* Same CID font with a real CMap is accepted. This is the counterpart to the refused
       WinAnsiEncoding pairing. */
    expect(tpdf_setFont(d, "HeiseiMin-W3", "90ms-RKSJ-H", 12) == 0, "HeiseiMin-W3 90ms-RKSJ-H");
    tpdf_endText(d);
    tpdf_rotateDegrees(d, 15);
    tpdf_pointRect(d, 72, 72, 100, 50);
    tpdf_strokePath(d);
    /* These /Next forms, a dictionary or an array of dictionaries written in the text, are the
       accepted counterparts of the refused list. */
    expect(tpdf_actionLink(d, 72, 640, 200, 660, "/S /Named /N /NextPage /Next << /S /Named /N /FirstPage >>",
                           NULL) == 0,
           "an action with a /Next held in the text");
    expect(tpdf_actionLink(d, 72, 680, 200, 700, "/S /URI /URI (https://example.com/)", NULL) == 0, "a URI action");
    expect(tpdf_addOutlineAction(d, NULL, 0, 1, "/S /Named /N /LastPage /Next [<< /S /Named /N /FirstPage >>]",
                                 "Last, then first") != NULL,
           "an outline action with a /Next array");
    return d;
}

/* Answers 1 only when the memory stream reached the file. A failed finalize is recorded separately
   under the document's name. */
static int save(PdfDoc* d, const char* base, const char* name) {
    char path[4096];
    snprintf(path, sizeof path, "%s-%s.pdf", base, name);
    expect(tpdf_finalizeAll(d) == 0, name);
    return tpdf_savePDFmemoryStreamToFile(d, path) == 0;
}

static void sameProgramWithoutTheRefusedCalls(const char* base) {
    PdfDoc* with = document(1);
    PdfDoc* without = document(0);
    int withLength = 0, withoutLength = 0;
    const unsigned char* a = NULL;
    const unsigned char* b = NULL;
    /* Because of the short circuit, the second document is not saved if the first one fails. */
    expect(save(with, base, "with") && save(without, base, "without"), "both documents saved");
    a = tpdf_getOutputBuffer(with, &withLength);
    b = tpdf_getOutputBuffer(without, &withoutLength);
    /* Lengths are compared first, so memcmp reads no further than both buffers hold. */
    expect(a && b && withLength == withoutLength && memcmp(a, b, (size_t)withLength) == 0,
           "refused calls leave the file as it is without them");
    tpdf_close(with);
    tpdf_close(without);
}

/* ---- Records filled by hand ----------------------------------------------------------------- */

static void memoryStreams(void) {
    /* The buffer pointer is kept so it can be put back after the stream is stripped of it. */
    PdfMemStream* s = tpdf_openMemoryStream();
    unsigned char* buffer = s->buffer;
    const int counts[] = {-1, INT_MIN, 1 << 30, 0};
    size_t i = 0;
    expect(tpdf_memPuts("abc", s) == 3, "a sound stream");
    for (i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
        /* The first three passes use counts that are negative, at the int minimum or huge. The
           fourth sets count equal to bufSize, which is also expected to be refused. */
        s->count = i < 3 ? counts[i] : s->bufSize;
        start();
        refused(tpdf_checkMemoryStream("caller", s) == -1, "a count outside the buffer");
        start();
        refused(tpdf_writeToMemoryStream(s, "x", 1) == -1, "a write with a count outside the buffer");
    }
    /* count is restored first, so the next probe has a missing buffer as its only fault. */
    s->count = 3;
    s->buffer = NULL;
    start();
    refused(tpdf_checkMemoryStream("caller", s) == -1, "a stream without a buffer");
    start();
    refused(tpdf_memPutc('x', s) == -1, "a write to a stream without a buffer");
    /* With the original buffer back, the check passes and close releases the real buffer. */
    s->buffer = buffer;
    expect(tpdf_checkMemoryStream("caller", s) == 0 && memcmp(s->buffer, "abc", 4) == 0, "the stream is left");
    tpdf_closeMemoryStream(s);
}

static void fileReaders(void) {
    /* Seeded with 7 to show that a refused PFB read leaves the caller's length untouched. */
    long length = 7;
    PdfPfmHeader header;
    PdfPfmExtMetrics metrics;
    PdfImage image;
    start();
    /* The refusal values differ by reader: 1 for PFB, 0 for the PFM readers and -1 for JPEG. */
    refused(tpdf_readPfbSectionHeader(NULL, "x.pfb", 1, 1, &length) == 1 && length == 7, "a PFB section without a file");
    start();
    refused(tpdf_readPfbSectionHeader(NULL, NULL, 1, 1, NULL) == 1, "a PFB section without a file or a name");
    start();
    refused(tpdf_readPfmHeader(NULL, &header) == 0, "a PFM header without a file");
    start();
    refused(tpdf_readPfmExtMetrics(NULL, &metrics) == 0, "PFM metrics without a file");
    start();
    refused(tpdf_scanJpegHeader(NULL, &image) == -1, "a JPEG header without a file");
}

/* The record is zeroed with targetPage set to -1, and it keeps the caller's destination pointer,
   so each string passed in must outlive the record. */
static PdfOutline item(int objectNumber, char* destination) {
    PdfOutline o;
    memset(&o, 0, sizeof o);
    o.objectNumber = objectNumber;
    o.targetPage = -1;
    o.destination = destination;
    return o;
}

static void outlineRecords(PdfDoc* d) {
    /* Static, so the pointers stored in the records stay valid for the whole run. */
    static char action[] = "/S /Named /N /NextPage";
    static char next99[] = "/S /Named /N /NextPage /Next 99 0 R";
    static char fit[] = "/Fit] /X [";
    PdfOutline o[6];
    int counter = INT_MAX;
    size_t i = 0;
    /* All six start from a valid item, and then each gets exactly one fault: no destination, a
       title length with no title, a negative length, a bad count, a dangling reference, and a
       destination that breaks out of its array. */
    for (i = 0; i < 6; ++i) o[i] = item(7, action);
    o[0].destination = NULL;
    o[1].titleLength = 3;
    o[2].titleLength = -1;
    o[3].count = -2;
    o[4].destination = next99;
    o[5].destination = fit;
    o[5].targetPage = 1;
    for (i = 0; i < 6; ++i) {
        start();
        refused(tpdf_writeOutlineItem(d, &o[i]) == -1, "a hand-filled outline item");
    }
    start();
    refused(tpdf_writeOutlineItem(d, NULL) == -1, "no outline item");

    /* Numbering: the counter must not pass INT_MAX, and the links must make a tree. */
    o[0] = item(0, action);
    /* Starting at INT_MAX is refused and nothing changes. Starting at INT_MAX - 1, the item gets
       INT_MAX - 1 and the counter ends at INT_MAX. */
    start();
    tpdf_numberOutlines(&counter, &o[0], &o[0]);
    refused(counter == INT_MAX && o[0].objectNumber == 0, "numbering from INT_MAX");
    counter = INT_MAX - 1;
    tpdf_numberOutlines(&counter, &o[0], &o[0]);
    expect(counter == INT_MAX && o[0].objectNumber == INT_MAX - 1, "numbering up to INT_MAX");
    counter = 0;
    start();
    tpdf_numberOutlines(&counter, &o[0], &o[0]);
    refused(counter == 0, "numbering from 0");
    start();
    tpdf_numberOutlines(NULL, &o[0], &o[0]);
    refused(1, "numbering without a counter");
    /* Two siblings pointing at each other. Numbering must refuse and leave the counter at 10. */
    o[0] = item(0, action), o[1] = item(0, action);
    o[0].next = &o[1], o[1].next = &o[0];
    counter = 10;
    start();
    tpdf_numberOutlines(&counter, &o[0], &o[1]);
    refused(counter == 10, "siblings linked in a ring");
    /* o[0]'s only child has a parent chain o[1] → o[2] → o[1], which never reaches the root. */
    o[0] = item(0, action), o[1] = item(0, action), o[2] = item(0, action);
    o[0].first = o[0].last = &o[1];
    o[1].parent = &o[2];
    o[2].parent = &o[1];
    start();
    tpdf_numberOutlines(&counter, &o[0], &o[0]);
    refused(counter == 10, "parents linked in a ring");
    start();
    /* Writing must detect the same ring that numbering refused. */
    refused(tpdf_writeOutlines(d, &o[0], &o[0]) == -1, "writing an outline whose parents make a ring");
}

static void fontRecords(PdfDoc* d) {
    PdfFontDescriptor descriptor;
    PdfFont font;
    PdfFontInfo info;
    memset(&descriptor, 0, sizeof descriptor);
    descriptor.objectNumber = 9;
    /* Filling the whole array leaves no terminator anywhere in the name. */
    memset(descriptor.fontName, 'A', sizeof descriptor.fontName);
    start();
    refused(tpdf_writeFontDescriptor(d, &descriptor, 1) == -1, "a descriptor whose name does not end");
    start();
    refused(tpdf_writeFontDescriptor(d, NULL, 1) == -1, "no descriptor");

    memset(&font, 0, sizeof font);
    font.type = 3;
    font.descriptor = &descriptor;
    strcpy(font.baseFont, "HeiseiMin-W3");
    start();
    refused(tpdf_writeCIDFont(d, &font) == -1, "a CID font without system information");
    /* System information and widths are supplied now, so the next refusal can come only from the
       unterminated base font name. */
    font.cid.systemInfo = "/Registry (Adobe) /Ordering (Japan1) /Supplement 2";
    font.cid.widths = "[ 1 95 500 ]";
    memset(font.baseFont, 'B', sizeof font.baseFont);
    start();
    refused(tpdf_writeCIDFont(d, &font) == -1, "a CID font whose base font name does not end");

    memset(&info, 0, sizeof info);
    info.outline = tpdf_openMemoryStream();
    tpdf_memPuts("abc", info.outline);
    info.length = 3, info.length1 = 3;
    /* The outline holds 3 bytes, but its count claims 1 << 30. */
    info.outline->count = 1 << 30;
    start();
    refused(tpdf_writeFontFile(d, &info) == -1, "a font file whose outline count is beyond its buffer");
    info.outline->count = 3;
    /* The count is sound again, but the declared length of 300 disagrees with the 3 bytes held. */
    info.length = 300;
    start();
    refused(tpdf_writeFontFile(d, &info) == -1, "a font file whose length is not its outline's");
    /* Lengths of 3, -1 and 4: one negative section must be refused even though the total is 3. */
    info.length = 3, info.length1 = -1, info.length2 = 4;
    start();
    refused(tpdf_writeFontFile(d, &info) == -1, "a font file with a negative section length");
    /* The stream belongs to this function, since info is a stack record the library never took. */
    tpdf_closeMemoryStream(info.outline);
}

/* An axis the caller made itself: its texts are not the library's to read or free. */
static void axisRecords(PdfDoc* d) {
    PdfAxis axis;
    memset(&axis, 0, sizeof axis);
    /* Only the range and length are set; the text pointers stay NULL from the memset. */
    axis.min = 0, axis.max = 10, axis.length = 100;
    start();
    refused(tpdf_drawAxis(&axis) == -1, "drawing an axis the caller made");
    start();
    tpdf_drawLinearLabels(d, &axis);
    refused(1, "labels of an axis the caller made");
    start();
    tpdf_setAxisTitle(&axis, "Title", "Helvetica", "WinAnsiEncoding", 9);
    refused(axis.title == NULL, "a title for an axis the caller made");
    start();
    tpdf_freeAxis(&axis);
    refused(1, "freeing an axis the caller made");
}

/* memoryStreams and fileReaders take no document, so their reports can reach the tally only
   through the global handler. */
static void handFilledRecords(const char* base) {
    PdfDoc* d = tpdf_open(0, NULL);
    tpdf_setErrorHandler(d, countReport);
    tpdf_init(d);
    tpdf_pageInit(d, 1, 0, "0 0 300 300", "0 0 300 300");
    memoryStreams();
    fileReaders();
    outlineRecords(d);
    fontRecords(d);
    axisRecords(d);
    /* The document must still finalize and save after all the refused records. */
    expect(save(d, base, "records"), "the document after the refused records");
    tpdf_close(d);
}

/* ---- Records past their life, and a handler that never returns ------------------------------ */

static jmp_buf jumpBack;

/* Leaves through longjmp, so the library never regains control from this report. */
static void jumpingReport(PdfDoc* doc, int level, const char* module, const char* format, va_list args) {
    (void)doc, (void)level, (void)module, (void)format, (void)args;
    ++reports;
    longjmp(jumpBack, 1);
}

static void recordsPastTheirLife(void) {
    PdfDoc* d = tpdf_open(0, NULL);
    PdfAxis* axis = tpdf_createAxis(0, 100, 0, 0, 10);
    /* A shallow copy that shares whatever the axis points to. Freeing it must be refused rather
       than freeing shared memory. */
    PdfAxis copy = *axis;
    tpdf_setErrorHandler(d, countReport);
    tpdf_init(d);
    tpdf_pageInit(d, 1, 0, "0 0 300 300", "0 0 300 300");
    start();
    tpdf_freeAxis(&copy);
    refused(1, "freeing a copy of an axis");
    /* The real axis is freed here. The next call uses it after that. */
    tpdf_freeAxis(axis);
    start();
    tpdf_setAxisTicks(axis, 0, 0, 0);
    refused(1, "an axis already freed");
    tpdf_setErrorHandler(d, jumpingReport);
    /* setjmp answers 0 on the first pass. After the handler jumps back it answers 1, which skips
       the failure line. */
    if (setjmp(jumpBack) == 0) {
        tpdf_pointRect(d, 0, 0, FLT_MAX, 1);
        expect(0, "the handler that never returns returned");
    }
    /* Back to a returning handler, to show the document still refuses and reports normally after
       the jump. */
    tpdf_setErrorHandler(d, countReport);
    start();
    tpdf_pointRect(d, 0, 0, FLT_MAX, 1);
    refused(1, "a refused call after a handler left by longjmp");
    expect(tpdf_finalizeAll(d) == 0, "the file after a handler left by longjmp");
    tpdf_close(d);
    start();
    /* Drawing on and closing d after tpdf_close must still end in a report. */
    tpdf_pointRect(d, 1, 1, 1, 1);
    refused(1, "drawing on a closed document");
    start();
    tpdf_close(d);
    refused(1, "closing a document twice");
}

/* ---- File mode: an output file and page contents in temporary files ------------------------- */

static void emptyPageInFileMode(const char* base) {
    char path[4096];
    PdfDoc* d = tpdf_open(0, NULL);
    snprintf(path, sizeof path, "%s-file-mode.pdf", base);
    tpdf_setErrorHandler(d, countReport);
    expect(tpdf_setOutputFileName(d, path) == 0, "output file name");
    /* 0 keeps page contents in temporary files instead of memory. */
    tpdf_setContentInMemory(d, 0);
    expect(tpdf_init(d) == 0, "file mode started");
    /* Page 1 gets no drawing at all; page 2 is started straight away. */
    expect(tpdf_pageInit(d, 1, 0, "0 0 300 300", "0 0 300 300") == 0, "an empty page");
    expect(tpdf_pageInit(d, 2, 0, "0 0 300 300", "0 0 300 300") == 0, "a page with a line");
    tpdf_pointMove(d, 10, 10);
    tpdf_pointLine(d, 290, 290);
    tpdf_strokePath(d);
    start();
    /* The empty page must not cause any report, so the tally must equal the snapshot. */
    expect(tpdf_finalizeAll(d) == 0 && reports == before, "file mode with an empty page");
    /* A plain expect: only the -1 answer is required, not a report. */
    expect(tpdf_writeBytes(d, NULL, 0) == -1, "no bytes after the end");
    tpdf_close(d);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT-BASE\n", argv[0]);
        return 2;
    }
    /* Installed before any document exists, so reports from calls without a document are counted. */
    tpdf_setGlobalErrorHandler(countGlobalReport);
    sameProgramWithoutTheRefusedCalls(argv[1]);
    handFilledRecords(argv[1]);
    recordsPastTheirLife();
    emptyPageInFileMode(argv[1]);
    /* Exit 1 on any failure. Usage errors have already returned 2. */
    return failures == 0 ? 0 : 1;
}

// Text notes, links, the outline tree and the small document settings.
#include "pdf_fixtures.h"

#include <cstdlib>
#include <fstream>

using namespace tpdf_test;

namespace {

// Builds a started document with one 612 by 792 page already set up, so annotation and outline
// calls have a page to attach to.
Doc onePage() {
    Doc doc = startedDocument();
    tpdf_pageInit(doc.get(), 1, 0, "0 0 612 792", "0 0 612 792");
    return doc;
}

// Finalizes and still returns the output even when finalizing reports an error, so the later text
// comparisons can show what was written.
std::string finished(PdfDoc* doc) {
    EXPECT_EQ(tpdf_finalizeAll(doc), 0);
    return outputOf(doc);
}

// The text of object n ("n 0 obj\n" up to and including "endobj\n").
std::string objectText(const std::string& pdf, int n) {
    // The leading newline anchors the search at a line start: without it, looking for object 1 as
    // "1 0 obj\n" would also match inside "11 0 obj\n".
    const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
    const std::size_t at = pdf.find(head);
    // An object that was never written yields an empty string, which makes the comparison fail
    // with a readable difference.
    if (at == std::string::npos) return {};
    const std::size_t end = pdf.find("endobj\n", at);
    // The text starts one past the newline and its length runs through the 7 characters of
    // "endobj\n". For example, a head found at 100 and "endobj" at 150 gives 56 characters, from
    // 101 through 156.
    return pdf.substr(at + 1, end + 7 - at - 1);
}

// Saves a finished document and checks that qpdf reads it without a warning.
void expectQpdfReadsIt(PdfDoc* doc, const std::string& what = {}) {
    // When qpdf is not installed the check is skipped and the calling test still passes.
    if (!haveTool("qpdf")) return;
    ScratchDir dir;
    // An ASSERT inside this void helper leaves only the helper, not the calling test.
    ASSERT_EQ(tpdf_savePDFmemoryStreamToFile(doc, dir.file("a.pdf").c_str()), 0);
    std::string out;
    // Stderr is merged into the captured text so qpdf's warnings reach the WARNING search below;
    // the caller's label comes first in each failure message.
    EXPECT_EQ(run("qpdf --check " + dir.file("a.pdf") + " 2>&1", &out), 0) << what << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << what << out;
}

// Adds one of each annotation kind to page 1 and compares each written object, including the
// defaults each kind gets when no options are given.
TEST(Annotations, EachKindWithItsDefaults) {
    Doc doc = onePage();
    PdfDoc* d = doc.get();
    // A second page is needed so that the page link to page 2 has a target, which is written as
    // object 7.
    tpdf_pageInit(d, 2, 0, "0 0 612 792", "0 0 612 792");
    // The annotations go on page 1, so they appear in that page's /Annots list.
    tpdf_setCurrentPage(d, 1);
    // The rectangle is written as whole numbers: 30.4 comes out as 30 and 40.6 as 41.
    EXPECT_EQ(tpdf_textNote(d, 10, 20, 30.4f, 40.6f, "Title", "Note", nullptr), 0);
    EXPECT_EQ(tpdf_webLink(d, 1, 2, 3, 4, "https://example.com/", nullptr), 0);
    EXPECT_EQ(tpdf_pageLink(d, 1, 2, 3, 4, 2, "/Fit", nullptr), 0);
    EXPECT_EQ(tpdf_actionLink(d, 1, 2, 3, 4, "/S /Named /N /NextPage", nullptr), 0);
    // The output shows how these fields are used: the first becomes /F 2, the string replaces the
    // default border, and the last three become /C [0.5 0.25 0]. The domain variant's rectangle 1
    // 1 2 2 is written as 72 72 144 144.
    const PdfAnnotOptions options{2, "[0 0 2]", nullptr, 0.5f, 0.25f, 0};
    EXPECT_EQ(tpdf_webLinkDomain(d, 1, 1, 2, 2, "x", &options), 0);
    // When a style text is given, the object gets a /BS dictionary instead of a /Border entry, and
    // the given border array does not appear.
    const PdfAnnotOptions styled{0, "[1 1 1]", "/W 2 /S /D", 1, 0, 0};
    EXPECT_EQ(tpdf_pageLink(d, 1, 2, 3, 4, 3, "/Fit", &styled), 0);
    EXPECT_EQ(tpdf_annotCount(d), 6);
    const std::string pdf = finished(d);
    // The page lists its annotations as objects 9 to 14, in the order they were added.
    EXPECT_NE(pdf.find("/Contents 6 0 R\n/Annots [ 9 0 R 10 0 R 11 0 R 12 0 R 13 0 R 14 0 R ]\n>>"), std::string::npos) << pdf;
    // Defaults seen here: a text note gets border [0 0 1] with color 1 1 0, a web link gets [0 0
    // 0], a page link gets [0 0 1], and links are colored 0 0 1.
    EXPECT_EQ(objectText(pdf, 9), "9 0 obj\n<<\n/Type /Annot\n/Subtype /Text\n/Rect [10 20 30 41]\n/T (Title)\n"
                                  "/Contents (Note)\n/Border [0 0 1]\n/C [1.0000 1.0000 0.0000]\n/F 0\n>>\nendobj\n");
    EXPECT_EQ(objectText(pdf, 10), "10 0 obj\n<<\n/Type /Annot\n/Subtype /Link\n/Rect [1 2 3 4]\n"
                                   "/A << /S /URI\n/URI (https://example.com/)\n>>\n/Border [0 0 0]\n"
                                   "/C [0.0000 0.0000 1.0000]\n/F 0\n>>\nendobj\n");
    EXPECT_EQ(objectText(pdf, 11), "11 0 obj\n<<\n/Type /Annot\n/Subtype /Link\n/Rect [1 2 3 4]\n/Dest [7 0 R /Fit]\n"
                                   "/Border [0 0 1]\n/C [0.0000 0.0000 1.0000]\n/F 0\n>>\nendobj\n");
    // An action text is written whole inside its own << >> with line breaks around it, unlike the
    // URI dictionary the web link builds.
    EXPECT_EQ(objectText(pdf, 12), "12 0 obj\n<<\n/Type /Annot\n/Subtype /Link\n/Rect [1 2 3 4]\n"
                                   "/A <<\n/S /Named /N /NextPage\n>>\n/Border [0 0 0]\n/C [0.0000 0.0000 1.0000]\n/F 0\n>>\nendobj\n");
    EXPECT_EQ(objectText(pdf, 13), "13 0 obj\n<<\n/Type /Annot\n/Subtype /Link\n/Rect [72 72 144 144]\n"
                                   "/A << /S /URI\n/URI (x)\n>>\n/Border [0 0 2]\n/C [0.5000 0.2500 0.0000]\n/F 2\n>>\nendobj\n");
    EXPECT_EQ(objectText(pdf, 14), "14 0 obj\n<<\n/Type /Annot\n/Subtype /Link\n/Rect [1 2 3 4]\n"
                                   "/BS <<\n/W 2 /S /D\n>>\n/C [1.0000 0.0000 0.0000]\n/F 0\n>>\nendobj\n")
        << "a link to a page never started leads nowhere";
}

// Caller text is escaped inside PDF strings, while raw syntax texts are parsed and refused unless
// they form exactly one object of the expected kind.
TEST(Annotations, TextsFromOutsideCannotBreakTheFile) {
    Doc doc = onePage();
    PdfDoc* d = doc.get();
    ReportLog log(d);
    // Parentheses and backslashes are escaped. Each carriage return or line feed becomes an
    // escaped \r\n pair, so the "\r\n" in the contents is written as two of them.
    tpdf_textNote(d, 0, 0, 9, 9, "T(i)t\\le\r", "a) >> endobj\r\nb", nullptr);
    tpdf_webLink(d, 0, 0, 9, 9, "http://x/)>>", nullptr);
    // Each text either closes the dictionary early, leaves brackets unbalanced, or adds a comment
    // or object syntax, so each must return -1 and add nothing.
    for (const char* action : {"/S /URI /URI (x)) >>", "/S /X ] [", ">> endobj", "/S /JS (a) % c", "/A 1 0 obj"})
        EXPECT_EQ(tpdf_actionLink(d, 0, 0, 9, 9, action, nullptr), -1) << action;
    // Log lines have the form level|library|message, and a rejected text is quoted at the end of
    // the message.
    EXPECT_TRUE(log.contains("1|TarvexPDF|The action text is not well-formed PDF syntax and was not added: /S /X ] ["));
    EXPECT_EQ(tpdf_pageLink(d, 0, 0, 9, 9, 1, "/Fit] >>", nullptr), -1);
    const PdfAnnotOptions bad{0, "[0 0 1] >>", nullptr, 0, 0, 0};
    EXPECT_EQ(tpdf_webLink(d, 0, 0, 9, 9, "x", &bad), -1);
    // Balanced parentheses, an escaped one, a hex string and an empty dictionary are all
    // well-formed, so this text is accepted and written unchanged.
    EXPECT_EQ(tpdf_actionLink(d, 0, 0, 9, 9, "/S /URI /URI (a\\)b(c)) /D [<0A> <<>>]", nullptr), 0);
    // In hex text mode, note texts are read as hex bytes and then escaped: 28 29 becomes \(\), and
    // 0d 0a becomes an escaped \r followed by a plain newline.
    tpdf_setHexText(d, 1);
    tpdf_textNote(d, 0, 0, 9, 9, "28 29", "410d0a42", nullptr);
    // Only the two notes, the web link and the well-formed action were added; none of the refused
    // calls counted.
    EXPECT_EQ(tpdf_annotCount(d), 4);
    const std::string pdf = finished(d);
    EXPECT_NE(pdf.find("/T (T\\(i\\)t\\\\le\\r\\n)\n/Contents (a\\) >> endobj\\r\\n\\r\\nb)\n"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("/URI (http://x/\\)>>)\n"), std::string::npos);
    EXPECT_NE(pdf.find("/A <<\n/S /URI /URI (a\\)b(c)) /D [<0A> <<>>]\n>>\n"), std::string::npos);
    EXPECT_NE(pdf.find("/T (\\(\\))\n/Contents (A\\r\n" "B)\n"), std::string::npos) << "hex text: bytes escaped";
    expectQpdfReadsIt(d);
}

TEST(Annotations, RawTextsMustMakeTheObjectTheyStandFor) {
    enum Field { Border, Style, Action, Destination };
    struct Case {
        Field field;
        const char* text;
        bool accepted;
    };
    // The table shows rules such as these: a border needs three non-negative numbers and may add
    // one dash array that is neither empty nor all zero. Keys like /W or /S may not repeat, even
    // when spelled with # escapes. A /GoTo must point at the page object 5. Whole numbers above
    // 2147483647 are refused.
    const Case cases[] = {
        {Border, "[0 0 1]", true},
        {Border, " [0 0 2 [3 2]] ", true},
        {Border, "[]", false},
        {Border, "[0 0 1.5 [3 2]]", true},
        {Border, "[0 0 2147483647]", true},
        {Border, "[0 0 99999999999999999999]", false},
        {Border, "[0 0 1 [0 0]]", false},
        {Border, "[0 0 1 []]", false},
        {Border, "[0 0 -1]", false},
        {Border, "[/a 0 1]", false},
        {Border, "[0 0 1 5]", false},
        {Border, "", false},
        {Border, "1 2", false},
        {Border, "[0 0 1] [1]", false},
        {Border, "[0 0 1", false},
        {Border, "[0 0 one]", false},
        {Border, "[0 0 1] % c", false},
        {Style, "/W 2 /S /D", true},
        {Style, "/W 2 /S /D /D [3 2]", true},
        {Style, "", true},
        {Style, "/W", false},
        {Style, "/W 2 /S", false},
        {Style, "2 /W", false},
        {Style, "/W 2 >>", false},
        {Style, "/Type /Border /W 1.5 /S /U", true},
        {Style, "/W 2 /W 3", false},
        {Style, "/W -1", false},
        {Style, "/S /X", false},
        {Style, "/S /A#00", false},
        {Style, "/D [0 0]", false},
        {Action, "/S /Named /N /NextPage", true},
        {Action, "/S /GoTo /D [5 0 R /Fit]", true},
        // A go-to action leads to a page of the document (the one page is object 5).
        {Action, "/S /GoTo /D [3 0 R /Fit]", false},
        {Action, "/S /GoTo /D [6 0 R /Fit]", false},
        {Action, "/S /GoTo /D [7 0 R /Fit]", false},
        {Action, "/S /Named /N /NextPage /Next << /S /GoTo /D [9 0 R /Fit] >>", false},
        {Action, "/S /Named /N /NextPage /Next [<< /S /GoTo /D [5 0 R /XYZ 0 0 1] >>]", true},
        {Action, "/S /GoTo /D /chapter", false},
        {Action, "/S /URI /URI (a(b)c\\)) /IsMap false /X null /Y <0a 0B>", true},
        {Action, "/S", false},
        {Action, "/S /URI /URI", false},
        {Action, "/S /X#2", false},
        {Action, "/S /Launch /F (x) endobj", false},
        {Action, "/S /X /Y <zz>", false},
        {Action, "/S /GoTo /D (chapter)", false},
        {Action, "/S /GoToR /F (x.pdf) /D [0 /FitH null]", true},
        {Action, "/S /Launch /F (x) /X -2147483648", true},
        {Action, "", false},
        {Action, "/N /NextPage", false},
        {Action, "/S (Named)", false},
        {Action, "/S /A#00", false},
        {Action, "/S /URI /URI (a) /S /GoTo", false},
        {Action, "/S /URI /U#52I (a) /URI (b)", false},
        {Action, "/S /GoTo", false},
        {Action, "/S /GoTo /D [1 99999999999 R /Fit]", false},
        {Action, "/S /GoTo /D [3 0 R /Zoom]", false},
        {Action, "/S /GoToR /F (x.pdf) /D [3 0 R /Fit]", false},
        {Action, "/S /Launch /X 2147483648", false},
        {Action, "/S /Launch /X 999999999999999999999999999999999999999.0", false},
        {Action, "/S /Launch /X [0 0 99999999999999999999]", false},
        {Action, "/S /Launch /X [1 99999999999 R]", false},
        {Action, "/S /Launch /F (x) /X [1 0 R 2 65535 R]", true},
        {Destination, "/XYZ 0 792 1.5", true},
        {Destination, "/Fit", true},
        {Destination, "/FitR -1 +2 .5 3.", true},
        {Destination, "/XYZ 0 0R", false},
        {Destination, "/Fit] [", false},
        {Destination, "/XYZ - 1", false},
        {Destination, "/XYZ null null null", true},
        {Destination, "/F#69t", true},
        {Destination, "/FitBH 2147483647", true},
        {Destination, "1 2", false},
        {Destination, "/S", false},
        {Destination, "[0 0 1]", false},
        {Destination, "", false},
        {Destination, "/Fit 1", false},
        {Destination, "/XYZ 0 792 1 0", false},
        {Destination, "/FitR 0 0 9", false},
        {Destination, "/FitR 0 null 9 9", false},
        {Destination, "/FitH 99999999999", false},
        {Destination, "/XYZ 0 9 999999999999999999999999999999999999999.0", false},
    };
    // Each case gets a fresh document, so the page is always object 5 and nothing from an earlier
    // case counts against it.
    for (const Case& c : cases) {
        Doc doc = onePage();
        PdfDoc* d = doc.get();
        ReportLog log(d);
        // The case text is tried as the border in one options value and as the style in the other;
        // the final field is 1 in both.
        const PdfAnnotOptions border{0, c.text, nullptr, 0, 0, 1};
        const PdfAnnotOptions style{0, nullptr, c.text, 0, 0, 1};
        int rc = 0;
        // Starts out equal to the expected answer, so the outline check below is a real test only
        // for action cases.
        bool outline = c.accepted;
        switch (c.field) {
        case Border: rc = tpdf_webLink(d, 0, 0, 9, 9, "x", &border); break;
        case Style: rc = tpdf_webLink(d, 0, 0, 9, 9, "x", &style); break;
        case Action:
            rc = tpdf_actionLink(d, 0, 0, 9, 9, c.text, nullptr);
            // The same action text must get the same answer when used for an outline item.
            outline = tpdf_addOutlineAction(d, nullptr, 0, 1, c.text, "o") != nullptr;
            break;
        case Destination: rc = tpdf_pageLink(d, 0, 0, 9, 9, 1, c.text, nullptr); break;
        }
        EXPECT_EQ(rc, c.accepted ? 0 : -1) << c.text;
        EXPECT_EQ(outline, c.accepted) << c.text;
        // A refused text must add no annotation.
        EXPECT_EQ(tpdf_annotCount(d), c.accepted ? 1 : 0) << c.text;
        // Each refusal logs at least one line and each acceptance logs nothing.
        EXPECT_EQ(log.lines().empty(), c.accepted) << c.text;
        if (!c.accepted) continue;
        ASSERT_EQ(tpdf_finalizeAll(d), 0) << c.text;
        // Each accepted text must also produce a file qpdf reads without a warning.
        expectQpdfReadsIt(d, c.text);
    }
}

// An action text is taken only when readers can follow it: its type's entries of their kinds,
// and a /Next that is an action held in the text itself.
TEST(Annotations, ActionsAreOnesReadersCanFollow) {
    // Each pass nests the previous action as the /Next of a new one, so 40 passes leave 40 levels
    // of /Next; the table expects this depth to be refused.
    std::string deep = "/S /Named /N /NextPage";
    for (int i = 0; i < 40; ++i) deep = "/S /Named /N /NextPage /Next << " + deep + " >>";
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"/S /Named /N /NextPage /Next 99 0 R", false},
        {"/S /Named /N /NextPage /Next 1 0 R", false},
        {"/S /Named /N /NextPage /Next [5 0 R 1 0 R]", false},
        {"/S /Named /N /NextPage /Next (x)", false},
        {"/S /Named /N /NextPage /Next << /S /URI >>", false},
        {"/S /Named /N /NextPage /Next [<< /S /Named /N /FirstPage >> 4]", false},
        {"/S /URI", false},
        {"/S /URI /URI 5", false},
        {"/S /URI /URI /x", false},
        {"/S /Named", false},
        {"/S /Named /N (NextPage)", false},
        {"/S /GoToR /D [0 /Fit]", false},
        {"/S /Launch", false},
        {"/S /Launch /Win (x)", false},
        {"/S /Hide /T [(a) 5]", false},
        {"/S /Sound /Sound 3 0 R", false},
        {"/S /NoSuchType", false},
        {deep, false},
        {"/S /Named /N /NextPage /Next << /S /URI /URI (https://example.com/) >>", true},
        {"/S /Named /N /NextPage /Next [<< /S /Named /N /FirstPage >> "
         "<< /S /Named /N /LastPage /Next << /S /Named /N /PrevPage >> >>]", true},
        {"/S /URI /URI <68747470733a2f2f6578616d706c652e636f6d2f>", true},
        {"/S /GoToR /F (other.pdf) /D [0 /Fit]", true},
        {"/S /Launch /F << /Type /Filespec /F (x.pdf) >>", true},
        {"/S /Launch /Win << /F (notepad.exe) >>", false},
        {"/S /JavaScript /JS (app.alert\\(1\\))", true},
        {"/S /Hide /T [(a) (b)]", true},
        {"/S /ResetForm", true},
        {"/S /Thread /D 0", true},
        {"/S /SubmitForm /F (https://example.com/form)", true},
        {"/S /ImportData /F (data.fdf)", true},
        {"/S /GoToE /D [0 /Fit]", true},
        {"/S /Named /N /NextPage /Next []", true},
    };
    for (const auto& c : cases) {
        Doc doc = onePage();
        PdfDoc* d = doc.get();
        ReportLog log(d);
        // Each text is tried both as a link action and as an outline action, and the two must
        // agree with the expected answer.
        EXPECT_EQ(tpdf_actionLink(d, 72, 72, 200, 90, c.text.c_str(), nullptr), c.accepted ? 0 : -1) << c.text;
        EXPECT_EQ(tpdf_addOutlineAction(d, nullptr, 0, 1, c.text.c_str(), "o") != nullptr, c.accepted) << c.text;
        EXPECT_EQ(log.lines().empty(), c.accepted) << c.text;
        if (!c.accepted) continue;
        ASSERT_EQ(tpdf_finalizeAll(d), 0) << c.text;
        // Accepted texts must also be taken by the reader check, with the case text as the failure
        // label.
        expectReadersTakeIt(outputOf(d), c.text);
    }
}

// Border and style texts well past 20000 characters must be written whole, not cut at a buffer
// length.
TEST(Annotations, ALongBorderTextIsWrittenWhole) {
    std::string border = "[0 0 1 [", style = "/W 1 /S /D /D [";
    while (border.size() < 20000) border += "3 2 ";
    while (style.size() < 20000) style += "4 1 ";
    // The dash array and the outer border array are closed only after the loop, so the text stays
    // one valid array.
    border += "]]";
    style += "]";
    Doc doc = onePage();
    PdfDoc* d = doc.get();
    const PdfAnnotOptions withBorder{0, border.c_str(), nullptr, 0, 0, 1};
    const PdfAnnotOptions withStyle{0, nullptr, style.c_str(), 0, 0, 1};
    ASSERT_EQ(tpdf_webLink(d, 0, 0, 9, 9, "x", &withBorder), 0);
    ASSERT_EQ(tpdf_pageLink(d, 0, 0, 9, 9, 1, "/Fit", &withStyle), 0);
    ASSERT_EQ(tpdf_finalizeAll(d), 0);
    const std::string pdf = outputOf(d);
    // The whole border text must appear unchanged, followed directly by the default color.
    EXPECT_NE(pdf.find("/Border " + border + "\n/C [0.0000 0.0000 1.0000]\n"), std::string::npos);
    EXPECT_NE(pdf.find("/BS <<\n" + style + "\n>>\n/C "), std::string::npos);
    expectQpdfReadsIt(d);
}

// A refused annotation, whether from the count cap, a missing page or a missing text file, must
// leave the page's list and the count unchanged and log a reason.
TEST(Annotations, LimitsAndFailuresAddNothing) {
    // The fourth field caps annotations at 3, as the log line below confirms.
    const PdfDocLimits limits{5, -1, -1, 3, 0};
    Doc doc(tpdf_open(0, &limits));
    PdfDoc* d = doc.get();
    tpdf_init(d);
    ReportLog log(d);
    // Before any page exists there is nothing to attach the note to, so it is refused.
    EXPECT_EQ(tpdf_textNote(d, 0, 0, 1, 1, "t", "c", nullptr), -1) << "no page yet";
    tpdf_pageInit(d, 1, 0, "0 0 100 100", "0 0 100 100");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tpdf_webLink(d, 0, 0, 1, 1, "x", nullptr), 0);
    // Clearing the log makes the next check see only the message from the refused fourth
    // annotation.
    log.clear();
    EXPECT_EQ(tpdf_textNote(d, 0, 0, 1, 1, "t", "c", nullptr), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"1|TarvexPDF|too many annotations in this PDF: 3"});
    EXPECT_EQ(tpdf_annotCount(d), 3);
    const std::string pdf = finished(d);
    EXPECT_NE(pdf.find("/Annots [ 7 0 R 8 0 R 9 0 R ]\n"), std::string::npos) << "the page's list is unchanged";

    ScratchDir dir;
    Doc other = onePage();
    ReportLog otherLog(other.get());
    // A text file that does not exist is refused, and the log names the path.
    EXPECT_EQ(tpdf_textNoteFromFile(other.get(), 0, 0, 1, 1, "t", dir.file("none.txt").c_str(), nullptr), -1);
    EXPECT_TRUE(otherLog.contains("1|TarvexPDF|cannot open annotation text file: " + dir.file("none.txt")));
    std::ofstream(dir.file("note.txt")) << "From (a) file\nline 2";
    // The domain variant scales the rectangle 0 0 1 1 to 0 0 72 72, and the file's parentheses and
    // line break are escaped like direct text.
    EXPECT_EQ(tpdf_textNoteFromFileDomain(other.get(), 0, 0, 1, 1, "t", dir.file("note.txt").c_str(), nullptr), 0);
    EXPECT_NE(finished(other.get()).find("/Rect [0 0 72 72]\n/T (t)\n/Contents (From \\(a\\) file\\r\\nline 2)\n"),
              std::string::npos);
}

// Codes 0 to 10 index the expected texts; 0, 10 and the out-of-range -3 all give /XYZ with three
// nulls. Each returned buffer belongs to the caller and is released with free.
TEST(Outlines, DestinationTextsForEveryCode) {
    const char* expected[] = {"/XYZ null null null", "/XYZ 10 20 1.500", "/Fit", "/FitH 10", "/FitV 10",
                              "/FitR 10 20 2 3", "/FitB", "/FitBH 10", "/FitBV 10", "/XYZ null 10 null",
                              "/XYZ null null null"};
    for (int code = 0; code <= 10; ++code) {
        char* text = tpdf_destinationText(code, 10, 20, 1.5f, 3);
        // Code 5 uses all four numbers as a rectangle, so it is asked again with 2 as the third
        // value to match "/FitR 10 20 2 3".
        if (code == 5) {
            std::free(text);
            text = tpdf_destinationText(code, 10, 20, 2, 3);
        }
        EXPECT_STREQ(text, expected[code]) << code;
        std::free(text);
    }
    char* text = tpdf_destinationText(-3, 1, 1, 1, 1);
    EXPECT_STREQ(text, "/XYZ null null null");
    std::free(text);
}

// Here the second argument is the item to attach to, the next flag makes it a child (1) or a
// following sibling (0), the next one marks it open (1) or closed (0), then come the page number
// and the destination code used by the text helper above.
TEST(Outlines, ThreeLevelsWithCountsLinksAndClosedItems) {
    Doc doc = onePage();
    PdfDoc* d = doc.get();
    tpdf_pageInit(d, 2, 0, "0 0 612 792", "0 0 612 792");
    ReportLog log(d);
    // Page 3 was never started, so the item is refused and logged.
    EXPECT_EQ(tpdf_addOutline(d, nullptr, 0, 1, 3, "x", 2, 0, 0, 0, 0), nullptr);
    EXPECT_TRUE(log.contains("1|TarvexPDF|Page 3 has not yet been created for outline (book mark)."));
    PdfOutline* a = tpdf_addOutline(d, nullptr, 0, 1, 1, "A (first)", 2, 0, 0, 0, 0);
    PdfOutline* a1 = tpdf_addOutline(d, a, 1, 0, 1, "A1", 3, 700, 0, 0, 0);  // closed
    PdfOutline* a1x = tpdf_addOutline(d, a1, 1, 1, 2, "A1x", 2, 0, 0, 0, 0); // hidden under A1
    // A later child of A is linked after its earlier child A1.
    PdfOutline* a2 = tpdf_addOutline(d, a, 1, 1, 2, "A2", 2, 0, 0, 0, 0);    // later child
    PdfOutline* b = tpdf_addOutlineAction(d, nullptr, 0, 1, "/S /Named /N /FirstPage", "B");
    // A sibling added after A goes between A and B, even though B was added before it.
    PdfOutline* between = tpdf_addOutline(d, a, 0, 1, 2, "Between", 2, 0, 0, 0, 0);
    ASSERT_TRUE(a && a1 && a1x && a2 && b && between);
    EXPECT_EQ(a->count, 2) << "A1 and A2 show; A1x is inside closed A1";
    EXPECT_EQ(a1->count, 1);
    EXPECT_EQ(a1->next, a2);
    EXPECT_EQ(a2->prev, a1);
    EXPECT_EQ(a->next, between);
    EXPECT_EQ(between->next, b);
    EXPECT_EQ(tpdf_firstOutline(d), a);
    EXPECT_EQ(tpdf_outlineCount(d), 5) << "A, A1, A2, B and Between; A1x is under a closed item";

    const std::string pdf = finished(d);
    // Pages 5-8, Info last; items depth first: A 9, A1 10, A1x 11, A2 12, Between 13, B 14.
    EXPECT_EQ(objectText(pdf, 2), "2 0 obj\n<<\n/Type /Outlines\n/Count 5\n/First 9 0 R\n/Last 14 0 R\n>>\nendobj\n");
    EXPECT_EQ(objectText(pdf, 9), "9 0 obj\n<<\n/Parent 2 0 R\n/Dest [5 0 R /Fit]\n/Title (A \\(first\\))\n"
                                  "/Next 13 0 R\n/First 10 0 R\n/Last 12 0 R\n/Count 2\n>>\nendobj\n");
    // A closed item writes its count as a negative number: A1 hides its one child, so /Count is
    // -1.
    EXPECT_EQ(objectText(pdf, 10), "10 0 obj\n<<\n/Parent 9 0 R\n/Dest [5 0 R /FitH 700]\n/Title (A1)\n"
                                   "/Next 12 0 R\n/First 11 0 R\n/Last 11 0 R\n/Count -1\n>>\nendobj\n");
    // A1x points at page 2, which is object 7.
    EXPECT_EQ(objectText(pdf, 11), "11 0 obj\n<<\n/Parent 10 0 R\n/Dest [7 0 R /Fit]\n/Title (A1x)\n>>\nendobj\n");
    EXPECT_EQ(objectText(pdf, 14), "14 0 obj\n<<\n/Parent 2 0 R\n/A <<\n/S /Named /N /FirstPage\n>>\n/Title (B)\n"
                                   "/Prev 13 0 R\n>>\nendobj\n");
    // /Size 16 covers objects 0 to 15, the last being the Info object written after item 14.
    EXPECT_NE(pdf.find("/Size 16\n"), std::string::npos);
    expectQpdfReadsIt(d);
}

// The root counts the items a reader shows open: an item below a closed one stays hidden
// however open its own parent is; each ancestor counts up to the first closed one.
TEST(Outlines, TheRootCountsOnlyItemsUnderOpenAncestors) {
    Doc doc = onePage();
    PdfDoc* d = doc.get();
    PdfOutline* a = tpdf_addOutline(d, nullptr, 0, 1, 1, "A", 2, 0, 0, 0, 0);
    PdfOutline* a1 = tpdf_addOutline(d, a, 1, 0, 1, "A1", 2, 0, 0, 0, 0);    // closed
    PdfOutline* a1x = tpdf_addOutline(d, a1, 1, 1, 1, "A1x", 2, 0, 0, 0, 0); // open, hidden
    PdfOutline* a1xa = tpdf_addOutline(d, a1x, 1, 1, 1, "A1xa", 2, 0, 0, 0, 0);
    ASSERT_TRUE(a && a1 && a1x && a1xa);
    // A1x and A1xa sit below the closed A1, so only A and A1 count toward the root.
    EXPECT_EQ(tpdf_outlineCount(d), 2) << "A and A1";
    EXPECT_EQ(a->count, 1);
    // A1's count of 2 includes A1xa because A1x is open; A1 is closed, so it is written as -2.
    EXPECT_EQ(a1->count, 2);
    EXPECT_EQ(a1x->count, 1);
    const std::string pdf = finished(d);
    EXPECT_EQ(objectText(pdf, 2), "2 0 obj\n<<\n/Type /Outlines\n/Count 2\n/First 7 0 R\n/Last 7 0 R\n>>\nendobj\n");
    EXPECT_EQ(objectText(pdf, 8), "8 0 obj\n<<\n/Parent 7 0 R\n/Dest [5 0 R /Fit]\n/Title (A1)\n"
                                  "/First 9 0 R\n/Last 9 0 R\n/Count -2\n>>\nendobj\n");
    EXPECT_EQ(objectText(pdf, 9), "9 0 obj\n<<\n/Parent 8 0 R\n/Dest [5 0 R /Fit]\n/Title (A1x)\n"
                                  "/First 10 0 R\n/Last 10 0 R\n/Count 1\n>>\nendobj\n");
}

// The fifth field caps outline items at 3, as the logged message below confirms.
TEST(Outlines, TheObjectTableBoundsTheItems) {
    const PdfDocLimits limits{5, -1, -1, -1, 3};
    Doc doc(tpdf_open(0, &limits));
    PdfDoc* d = doc.get();
    tpdf_init(d);
    tpdf_pageInit(d, 1, 0, "0 0 10 10", "0 0 10 10");
    ReportLog log(d);
    PdfOutline* last = nullptr;
    // Each new item is added as the next sibling of the one before it, so three root items fill
    // the cap.
    for (int i = 0; i < 3; ++i) last = tpdf_addOutline(d, last, 0, 1, 1, "i", 2, 0, 0, 0, 0);
    EXPECT_NE(last, nullptr);
    // The fourth item is refused, and the count stays at 3.
    EXPECT_EQ(tpdf_addOutline(d, last, 0, 1, 1, "one too many", 2, 0, 0, 0, 0), nullptr);
    EXPECT_TRUE(log.contains("1|TarvexPDF|Too many outline items in this PDF: 3"));
    EXPECT_EQ(tpdf_outlineCount(d), 3);
}

TEST(DocumentSettings, SmallHelpers) {
    char out[32];
    // The result is written into the given buffer, which is also returned.
    EXPECT_STREQ(tpdf_slashToBackslash(out, "a/b/c.pfm"), "a\\b\\c.pfm");
    int id = 0;
    // An id that is still 0 is given a new positive value, which is stored through the pointer and
    // returned.
    const int first = tpdf_uniqueId(&id);
    EXPECT_GT(first, 0);
    EXPECT_EQ(id, first);
    EXPECT_EQ(tpdf_uniqueId(&id), first) << "a value already there is kept";
    int next = -5;
    // A negative id is treated as unassigned and gets the next value, first + 1.
    EXPECT_EQ(tpdf_uniqueId(&next), first + 1);
    EXPECT_STREQ(tpdf_libraryVersion(), "1.0.0");
    EXPECT_STREQ(tpdf_platformName(), "Windows 9x/NT");

    // Only the raw text reaches the page content; setting the duration adds nothing to the content
    // stream.
    const std::string content = pageContent([](PdfDoc* d) {
        tpdf_writeRaw(d, "% raw\n");
        tpdf_setPageDuration(d, 2.5f);
    });
    EXPECT_EQ(content, "% raw\n");
}

} // namespace

// Hostile files and names through tpdf.h alone: full and small file systems for the temporary
// folder and the output folder, a write limit that fails any write of the process, FIFOs and other
// names that are no regular file, names longer than the library keeps, and more than 2 GiB in
// memory. A document is refused with a report, or written whole: no file reported as written
// that readers reject, no cut file at the name, and an older file at the name kept.
#include "pdf_fixtures.h"

#include "support/SmallTmpfs.h"

#include "checked_file.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tpdf_test;
namespace fs = std::filesystem;

namespace {

// What a document run in a child process came to; exit codes no sanitizer uses.
enum Outcome { Written = 40, RefusedWithReport = 41, RefusedSilently = 42, Unexpected = 43, NotPossibleHere = 44 };

// Runs body in a child process, which ends with its answer; a child that hangs is stopped by an
// alarm, one that dies of a signal is reported as such.
std::string runInChild(const std::function<int()>& body, int* outcome) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        int rc = Unexpected;
        try { // an exception must not go on to run the parent's other tests in the child
            rc = body();
        } catch (...) {
        }
        std::_Exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *outcome = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    return {};
}

// The small picture the documents here carry, written in the scratch folder.
std::string smallPicture(const ScratchDir& scratch) {
    const std::string jpeg = scratch.file("page.jpg");
    writeFile(jpeg, makeJpeg({32, 24, JpegColour::Rgb, false}));
    return jpeg;
}

// Each case of a table is named by its `what`.
template <class Case> std::string caseName(const testing::TestParamInfo<Case>& i) { return i.param.what; }

// Reports beyond those of the calls the document refuses on purpose (an angle not finite).
int answer(bool written, const ReportLog& log) {
    if (written) return Written;
    for (const std::string& line : log.lines())
        if (line.find("not finite") == std::string::npos) return RefusedWithReport;
    return RefusedSilently;
}

struct DocPlan {
    bool fileMode = false;      // the document written to its name by tpdf_finalizeAll
    bool contentInFiles = true; // page contents wait in the temporary folder
    int pages = 6;
    int roundsPerPage = 400; // about 30 KB of content each
    const char* reason = nullptr; // a refusal must give it
};

// A document of text, lines and one picture per page, with a refused call now and then (what it
// wrote is taken back from the page's file); 0 when written to `name`.
int writeDocument(const DocPlan& spec, const std::string& name, const std::string& jpeg) {
    PdfDoc* doc = tpdf_open(0, nullptr);
    ReportLog log(doc);
    tpdf_setContentInMemory(doc, spec.contentInFiles ? 0 : 1);
    if (spec.fileMode) tpdf_setOutputFileName(doc, name.c_str());
    const struct tm when = fixedTime();
    tpdf_setCreationTime(doc, &when);
    tpdf_init(doc);
    for (int page = 1; page <= spec.pages; ++page) {
        tpdf_pageInit(doc, page, 0, "0 0 595 842", "0 0 595 842");
        float w = 0, h = 0, xs = 0, ys = 0;
        tpdf_importImage(doc, jpeg.c_str(), 0, 1, 1, 0, &w, &h, &xs, &ys, 1);
        tpdf_setFont(doc, "Helvetica", nullptr, 9);
        for (int round = 0; round < spec.roundsPerPage; ++round) {
            const float y = 800.0f - static_cast<float>(round % 100) * 7.5f;
            tpdf_textAt(doc, 40, y, 0, "A line of the page, written and read back whole");
            tpdf_pointMove(doc, 40, y - 2);
            tpdf_pointLine(doc, 555, y - 2);
            tpdf_strokePath(doc);
            if (round % 50 == 0) tpdf_textAt(doc, 40, y, std::numeric_limits<float>::infinity(), "refused");
        }
        tpdf_finalizePage(doc, page);
    }
    bool written = tpdf_finalizeAll(doc) == 0;
    if (written && !spec.fileMode) written = tpdf_savePDFmemoryStreamToFile(doc, name.c_str()) == 0;
    tpdf_close(doc);
    const int outcome = answer(written, log);
    return outcome == RefusedWithReport && spec.reason && !log.contains(spec.reason) ? Unexpected : outcome;
}

// The signals a refused write raises (SIGPIPE, SIGXFSZ) are neither left waiting nor blocked.
bool signalsAsTheyWere() {
    sigset_t pending, blocked;
    sigpending(&pending);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (const int sig : {SIGPIPE, SIGXFSZ})
        if (sigismember(&pending, sig) || sigismember(&blocked, sig)) return false;
    return true;
}

// The file at `name` is a sound document, or (refused) exactly the older file, with nothing left
// beside it.
void expectWholeOrOlder(int outcome, const std::string& name, const std::vector<unsigned char>& older) {
    ASSERT_TRUE(outcome == Written || outcome == RefusedWithReport) << "outcome " << outcome;
    for (const auto& entry : fs::directory_iterator(fs::path(name).parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".tpdf-", 0), std::string::npos)
            << "left beside the name: " << entry.path();
    if (outcome == RefusedWithReport) {
        EXPECT_EQ(readFile(name), older) << "the older file at the name is kept";
        return;
    }
    expectReadersTakeIt(readText(name), name);
}

struct FileSystemCase {
    const char* what;
    std::size_t tempBytes; // a tmpfs of this size as the temporary folder; 0: the usual one
    bool tempFull;
    std::size_t outBytes; // a tmpfs of this size as the output folder; 0: a scratch folder
    bool outFull;
    bool fileMode;
    bool written; // what the case must come to
};

void PrintTo(const FileSystemCase& c, std::ostream* os) { *os << c.what; }

class SmallFileSystems : public testing::TestWithParam<FileSystemCase> {};

TEST_P(SmallFileSystems, ADocumentIsWrittenWholeOrRefusedLeavingTheOlderFile) {
    const FileSystemCase& c = GetParam();
    ScratchDir scratch;
    std::unique_ptr<test::SmallTmpfs> temp, out;
    if (c.tempBytes) temp = std::make_unique<test::SmallTmpfs>(c.tempBytes);
    if (c.outBytes) out = std::make_unique<test::SmallTmpfs>(c.outBytes);
    for (const auto* fsys : {temp.get(), out.get()})
        if (fsys && !fsys->mounted()) GTEST_SKIP() << fsys->whyNot();
    const std::string jpeg = scratch.file("page.jpg");
    writeFile(jpeg, makeJpeg({64, 48, JpegColour::Rgb, false}));
    const std::string name = (out ? fs::path(out->dir()) : scratch.path()) / "document.pdf";
    const std::vector<unsigned char> older{'o', 'l', 'd', 'e', 'r'};
    writeFile(name, older);
    if (temp && c.tempFull) temp->fill();
    if (out && c.outFull) out->fill();

    int outcome = Unexpected;
    const std::string died = runInChild([&] {
        if (temp) setenv("TMPDIR", temp->dir().c_str(), 1);
        DocPlan spec;
        spec.fileMode = c.fileMode;
        return writeDocument(spec, name, jpeg);
    }, &outcome);
    ASSERT_EQ(died, "");
    EXPECT_EQ(outcome, c.written ? Written : RefusedWithReport);
    expectWholeOrOlder(outcome, name, older);
}

constexpr std::size_t kKiB = 1024;
INSTANTIATE_TEST_SUITE_P(
    Hostile, SmallFileSystems,
    testing::Values(
        FileSystemCase{"TemporaryFolderFull", 256 * kKiB, true, 0, false, false, false},
        FileSystemCase{"TemporaryFolderFullFileMode", 256 * kKiB, true, 0, false, true, false},
        FileSystemCase{"TemporaryFolderTooSmall", 32 * kKiB, false, 0, false, false, false},
        FileSystemCase{"TemporaryFolderTooSmallFileMode", 32 * kKiB, false, 0, false, true, false},
        // Each page's file goes once it is in the output: what waited for room then finds it.
        FileSystemCase{"TemporaryFolderHoldsOnePageAtATime", 64 * kKiB, false, 0, false, true, true},
        FileSystemCase{"TemporaryFolderLargeEnough", 8192 * kKiB, false, 0, false, true, true},
        FileSystemCase{"OutputFolderFull", 0, false, 256 * kKiB, true, false, false},
        FileSystemCase{"OutputFolderFullFileMode", 0, false, 256 * kKiB, true, true, false},
        FileSystemCase{"OutputFolderTooSmall", 0, false, 96 * kKiB, false, false, false},
        FileSystemCase{"OutputFolderTooSmallFileMode", 0, false, 96 * kKiB, false, true, false},
        FileSystemCase{"OutputFolderLargeEnough", 0, false, 8192 * kKiB, false, false, true},
        FileSystemCase{"BothSmallFileMode", 64 * kKiB, false, 96 * kKiB, false, true, false}),
    caseName<FileSystemCase>);

// A limit on the size of any file the process writes fails writes wherever they go, with no
// mount needed: each write beyond it is refused (EFBIG), as a full disk refuses it.
struct WriteLimitCase {
    const char* what;
    long limit;
    bool fileMode;
    bool contentInFiles;
};

void PrintTo(const WriteLimitCase& c, std::ostream* os) { *os << c.what; }

class WriteLimits : public testing::TestWithParam<WriteLimitCase> {};

TEST_P(WriteLimits, AFailedWriteFailsTheDocumentAndLeavesTheOlderFile) {
    const WriteLimitCase& c = GetParam();
    ScratchDir scratch;
    const std::string jpeg = scratch.file("page.jpg");
    writeFile(jpeg, makeJpeg({64, 48, JpegColour::Grey, false}));
    const std::string name = scratch.file("document.pdf");
    const std::vector<unsigned char> older{'o', 'l', 'd'};
    writeFile(name, older);
    int outcome = Unexpected;
    const std::string died = runInChild([&] {
        // SIGXFSZ left as it comes: a write beyond the limit fails, it does not end the caller.
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return static_cast<int>(Unexpected);
        DocPlan spec;
        spec.fileMode = c.fileMode;
        spec.contentInFiles = c.contentInFiles;
        const int rc = writeDocument(spec, name, jpeg);
        return signalsAsTheyWere() ? rc : static_cast<int>(Unexpected);
    }, &outcome);
    ASSERT_EQ(died, "");
    EXPECT_EQ(outcome, RefusedWithReport);
    expectWholeOrOlder(outcome, name, older);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, WriteLimits,
    testing::Values(WriteLimitCase{"NothingWritten", 0, false, true},
                    WriteLimitCase{"PageFilesCutMidway", 40 * 1024, false, true},
                    WriteLimitCase{"PageFilesCutMidwayFileMode", 40 * 1024, true, true},
                    WriteLimitCase{"OutputCutMidway", 100 * 1024, true, false},
                    WriteLimitCase{"SaveCutMidway", 100 * 1024, false, false},
                    WriteLimitCase{"SaveCutNearTheEnd", 320 * 1024, false, false}),
    caseName<WriteLimitCase>);

// Names that hold no regular file are refused at once: the call neither blocks on a FIFO nor
// dies of SIGPIPE, and what is at the name stays.
struct NotAFileCase {
    const char* what;
    std::function<void(const std::string& name, const ScratchDir&)> make;
    bool reader; // a reader holds the FIFO open
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.what; }

class NotRegularOutputs : public testing::TestWithParam<NotAFileCase> {};

TEST_P(NotRegularOutputs, AreRefusedAtOnceInFileModeAndOnSave) {
    const NotAFileCase& c = GetParam();
    for (const bool fileMode : {false, true}) {
        ScratchDir scratch;
        const std::string jpeg = smallPicture(scratch);
        const std::string name = scratch.file("out.pdf");
        c.make(name, scratch);
        struct stat before {};
        lstat(name.c_str(), &before);
        int outcome = Unexpected;
        const std::string died = runInChild([&] {
            const int reader = c.reader ? open(name.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            DocPlan spec;
            spec.fileMode = fileMode;
            spec.pages = 2;
            const int rc = writeDocument(spec, name, jpeg);
            if (reader >= 0) close(reader);
            return rc;
        }, &outcome);
        EXPECT_EQ(died, "") << (fileMode ? "file mode" : "save");
        EXPECT_EQ(outcome, RefusedWithReport) << (fileMode ? "file mode" : "save");
        struct stat after {};
        lstat(name.c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << "what is at the name stays";
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, NotRegularOutputs,
    testing::Values(
        NotAFileCase{"FifoWithoutReader", [](const std::string& n, const ScratchDir&) { mkfifo(n.c_str(), 0600); }, false},
        NotAFileCase{"FifoWithAReader", [](const std::string& n, const ScratchDir&) { mkfifo(n.c_str(), 0600); }, true},
        NotAFileCase{"LinkToAFifo",
                     [](const std::string& n, const ScratchDir& d) {
                         mkfifo(d.file("fifo").c_str(), 0600);
                         symlink(d.file("fifo").c_str(), n.c_str());
                     },
                     true},
        NotAFileCase{"Folder", [](const std::string& n, const ScratchDir&) { fs::create_directory(n); }, false},
        NotAFileCase{"LinkToADevice", [](const std::string& n, const ScratchDir&) { symlink("/dev/null", n.c_str()); }, false},
        NotAFileCase{"LinkLeadingNowhere",
                     [](const std::string& n, const ScratchDir& d) { symlink(d.file("gone/x.pdf").c_str(), n.c_str()); },
                     false}),
    caseName<NotAFileCase>);

// Something put at the name between the library's last look at it and the swap that puts the
// file there: a folder, a link, a FIFO or another file stays at the name, nothing is left hidden
// beside it, and the document or save fails with a report.
struct PutMeanwhileCase {
    const char* what;
    void (*make)(int folder, const char* name); // in place of what is at the name, if anything
    mode_t type;                                // what it is
};

struct stat madeMeanwhile {};

void putMeanwhile(int folder, const char* name, void (*make)(int, const char*)) {
    make(folder, name);
    fstatat(folder, name, &madeMeanwhile, AT_SYMLINK_NOFOLLOW);
}

PutMeanwhileCase const* currentMeanwhile = nullptr;

class PutMeanwhile : public testing::TestWithParam<PutMeanwhileCase> {
protected:
    void SetUp() override {
        currentMeanwhile = &GetParam();
        tpdf::beforeSwapForTests = [](int folder, const char* name) { putMeanwhile(folder, name, currentMeanwhile->make); };
    }
    void TearDown() override { tpdf::beforeSwapForTests = nullptr; }
};

TEST_P(PutMeanwhile, StaysAtTheNameAndTheDocumentFails) {
    const PutMeanwhileCase& c = GetParam();
    for (const bool fileMode : {false, true}) {
        for (const bool olderFile : {true, false}) {
            const std::string where = std::string(fileMode ? "file mode" : "save") + (olderFile ? ", over an older file" : ", at a new name");
            ScratchDir scratch;
            const std::string jpeg = smallPicture(scratch);
            const std::string name = scratch.file("out.pdf");
            if (olderFile) writeFile(name, std::vector<unsigned char>{'o', 'l', 'd'});
            madeMeanwhile = {};
            DocPlan spec;
            spec.fileMode = fileMode;
            spec.pages = 1;
            spec.roundsPerPage = 10;
            EXPECT_EQ(writeDocument(spec, name, jpeg), RefusedWithReport) << where;
            struct stat after {};
            ASSERT_EQ(lstat(name.c_str(), &after), 0) << where;
            EXPECT_EQ(after.st_mode & S_IFMT, c.type) << where;
            EXPECT_EQ(after.st_ino, madeMeanwhile.st_ino) << where;
            for (const auto& entry : fs::directory_iterator(scratch.path()))
                EXPECT_NE(entry.path().filename().string().rfind(".tpdf-", 0), 0u) << where << ": " << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, PutMeanwhile,
    testing::Values(
        PutMeanwhileCase{"Folder", [](int f, const char* n) { unlinkat(f, n, 0), mkdirat(f, n, 0700); }, S_IFDIR},
        PutMeanwhileCase{"Link", [](int f, const char* n) { unlinkat(f, n, 0), symlinkat("page.jpg", f, n); }, S_IFLNK},
        PutMeanwhileCase{"Fifo", [](int f, const char* n) { unlinkat(f, n, 0), mkfifoat(f, n, 0600); }, S_IFIFO},
        PutMeanwhileCase{"AnotherFile",
                         [](int f, const char* n) {
                             // Made aside and moved in, as the one it replaced could lend its
                             // number to a file made after it went.
                             const int fd = openat(f, "aside", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                             if (fd >= 0) close(fd);
                             renameat(f, "aside", f, n);
                         },
                         S_IFREG}),
    caseName<PutMeanwhileCase>);

// Nothing put there meanwhile: the file is written, over an older one or at a new name.
TEST(PutMeanwhileControl, AnUntouchedNameGetsTheFile) {
    tpdf::beforeSwapForTests = [](int, const char*) {};
    for (const bool olderFile : {true, false}) {
        ScratchDir scratch;
        const std::string jpeg = smallPicture(scratch);
        const std::string name = scratch.file("out.pdf");
        if (olderFile) writeFile(name, std::vector<unsigned char>{'o', 'l', 'd'});
        DocPlan spec;
        spec.fileMode = true;
        spec.pages = 1;
        spec.roundsPerPage = 10;
        EXPECT_EQ(writeDocument(spec, name, jpeg), Written);
        const std::vector<unsigned char> out = readFile(name);
        EXPECT_EQ(std::string(out.begin(), out.begin() + std::min<std::size_t>(5, out.size())), "%PDF-");
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator{}), 2);
    }
    tpdf::beforeSwapForTests = nullptr;
}

// A standard output whose reader has gone fails the document, never the caller by SIGPIPE.
TEST(WriteSignals, AStandardOutputWithoutReaderFailsTheDocumentNotTheCaller) {
    ScratchDir scratch;
    const std::string jpeg = scratch.file("page.jpg");
    writeFile(jpeg, makeJpeg({64, 48, JpegColour::Grey, false}));
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[0]); // the reader has gone
    int outcome = Unexpected;
    const std::string died = runInChild([&] {
        std::signal(SIGPIPE, SIG_DFL);
        if (dup2(pipeEnds[1], STDOUT_FILENO) < 0) return static_cast<int>(Unexpected);
        DocPlan spec;
        spec.fileMode = true;
        spec.pages = 2;
        const int rc = writeDocument(spec, "-", jpeg);
        return signalsAsTheyWere() ? rc : static_cast<int>(Unexpected);
    }, &outcome);
    close(pipeEnds[1]);
    EXPECT_EQ(died, "");
    EXPECT_EQ(outcome, RefusedWithReport);
}

// A link to a regular file is followed: the file it leads to gets the document, the link stays.
TEST(OutputNames, ALinkToAFileHasThatFileReplacedWhole) {
    ScratchDir scratch;
    const std::string jpeg = smallPicture(scratch);
    const std::string target = scratch.file("target.pdf"), name = scratch.file("link.pdf");
    writeFile(target, {'o', 'l', 'd'});
    chmod(target.c_str(), 0640);
    symlink(target.c_str(), name.c_str());
    DocPlan spec;
    spec.pages = 1;
    spec.contentInFiles = false;
    ASSERT_EQ(writeDocument(spec, name, jpeg), Written);
    struct stat st {};
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions are kept";
    expectWholeOrOlder(Written, target, {});
}

// A relative name is the file in the working folder of tpdf_init: a caller that changes folder
// before the file is whole still gets it there, with nothing left beside it, and nothing made
// in the folder it moved to.
TEST(OutputNames, ARelativeNameStaysInTheFolderItWasGivenIn) {
    ScratchDir scratch;
    const std::string jpeg = smallPicture(scratch);
    const fs::path given = scratch.path() / "given", moved = scratch.path() / "moved";
    fs::create_directories(given);
    fs::create_directories(moved);
    for (const bool replacing : {false, true}) {
        const std::string name = (given / "out.pdf").string();
        fs::remove(name);
        if (replacing) writeFile(name, {'o', 'l', 'd'});
        int outcome = Unexpected;
        const std::string died = runInChild([&] {
            if (chdir(given.c_str()) != 0) return static_cast<int>(Unexpected);
            PdfDoc* doc = tpdf_open(0, nullptr);
            ReportLog log(doc);
            tpdf_setOutputFileName(doc, "out.pdf");
            tpdf_init(doc);
            tpdf_pageInit(doc, 1, 0, "0 0 200 200", "0 0 200 200");
            float w = 0, h = 0, xs = 0, ys = 0;
            tpdf_importImage(doc, jpeg.c_str(), 0, 0, 0, 0, &w, &h, &xs, &ys, 1);
            if (chdir(moved.c_str()) != 0) return static_cast<int>(Unexpected);
            const bool written = tpdf_finalizeAll(doc) == 0;
            tpdf_close(doc);
            return answer(written, log);
        }, &outcome);
        EXPECT_EQ(died, "");
        EXPECT_EQ(outcome, Written) << (replacing ? "over an older file" : "a new file");
        expectWholeOrOlder(outcome, name, {});
        EXPECT_TRUE(fs::is_empty(moved));
    }
}

// A path of exactly `length` characters to a file that exists, under `root`.
std::string existingPathOfLength(const fs::path& root, std::size_t length) {
    fs::create_directories(root);
    std::string path = root.string();
    while (length - path.size() > 200) {
        path += "/" + std::string(150, 'd');
        fs::create_directory(path);
    }
    path += "/" + std::string(length - path.size() - 1, 'f');
    writeFile(path, {'k', 'e', 'p', 't'});
    return path;
}

// Every place that keeps a name refuses one that does not fit, whose cut would name a file
// that exists; that file is untouched, and nothing is made at the long name.
TEST(OutputNames, ANameLongerThanKeptIsRefusedNotCut) {
    ScratchDir scratch;
    const std::string jpeg = smallPicture(scratch);
    const std::string output = existingPathOfLength(scratch.path(), 1022);
    const std::string fontMap = existingPathOfLength(scratch.path() / "map", 1023);
    const std::string folder = existingPathOfLength(scratch.path() / "folders", 1020);
    const std::string tail = ".pdf-and-twelve";

    struct Case {
        const char* what;
        std::function<bool(PdfDoc*)> call; // true when the call answered a refusal
    };
    const Case cases[] = {
        {"tpdf_setOutputFileName",
         [&](PdfDoc* d) { return tpdf_setOutputFileName(d, (output + tail).c_str()) == -1; }},
        {"tpdf_savePDFmemoryStreamToFile",
         [&](PdfDoc* d) {
             return tpdf_finalizeAll(d) == 0 && tpdf_savePDFmemoryStreamToFile(d, (output + tail).c_str()) == -1;
         }},
        {"tpdf_setFontMapFile", [&](PdfDoc* d) { tpdf_setFontMapFile(d, (fontMap + "x").c_str()); return true; }},
        {"tpdf_setFontDirectories",
         [&](PdfDoc* d) { tpdf_setFontDirectories(d, (folder + "/m").c_str(), "/x"); return true; }},
        {"tpdf_importImage",
         [&](PdfDoc* d) {
             float w = 0, h = 0, xs = 0, ys = 0;
             return tpdf_importImage(d, (output + tail).c_str(), 0, 0, 0, 0, &w, &h, &xs, &ys, 1) == -1;
         }},
        {"tpdf_textNoteFromFile",
         [&](PdfDoc* d) { return tpdf_textNoteFromFile(d, 1, 1, 9, 9, "t", (output + tail).c_str(), nullptr) == -1; }},
    };
    for (const Case& c : cases) {
        Doc doc(tpdf_open(0, nullptr));
        ReportLog log(doc.get());
        tpdf_init(doc.get());
        tpdf_pageInit(doc.get(), 1, 0, "0 0 100 100", "0 0 100 100");
        EXPECT_TRUE(c.call(doc.get())) << c.what;
        EXPECT_FALSE(log.lines().empty()) << c.what << ": refused with a report";
        const char* kept = tpdf_getOutputFileName(doc.get());
        EXPECT_NE(std::string(kept), output) << c.what << ": the cut name is not kept";
        // A document goes on as if the call had not been made: the font folders are unchanged.
        log.clear();
        if (std::string(c.what) == "tpdf_setFontDirectories" || std::string(c.what) == "tpdf_setFontMapFile") {
            tpdf_setFont(doc.get(), "NoSuchFont", nullptr, 9);
            EXPECT_TRUE(log.contains("fontmap.lst")) << c.what << ": the map is still the default";
        }
    }
    for (const std::string& existing : {output, fontMap, folder})
        EXPECT_EQ(readText(existing), "kept");
    EXPECT_FALSE(fs::exists(output + tail));
}

// A font map entry whose name only begins with the font asked for names another font.
TEST(OutputNames, AFontMapNameLongerThanTheFontIsAnotherFont) {
    ScratchDir scratch;
    const std::string font(127, 'F'); // the longest font name the library looks up
    const std::string map = scratch.file("fontmap.lst");
    const std::string line = std::string(200, 'F') + " (" + scratch.file("x.pfm") + ") (" + scratch.file("x.pfb") + ")\n";
    writeFile(map, std::vector<unsigned char>(line.begin(), line.end()));
    Doc doc(tpdf_open(0, nullptr));
    ReportLog log(doc.get());
    tpdf_setFontMapFile(doc.get(), map.c_str());
    tpdf_init(doc.get());
    tpdf_pageInit(doc.get(), 1, 0, "0 0 100 100", "0 0 100 100");
    EXPECT_EQ(tpdf_setFont(doc.get(), font.c_str(), nullptr, 9), 0);
    EXPECT_TRUE(log.contains("Font not found")) << "substituted, as for any font not listed";
    EXPECT_FALSE(log.contains("is invalid")) << "the longer entry was not taken for it";
}

// More than an int counts in memory is a document too large: it fails with a report, and the
// program goes on, even with the ready-made global handler that ends it on a fatal report.
TEST(LargeDocuments, MoreThanTwoGibibytesFailsTheDocumentNotTheProgram) {
    ScratchDir scratch;
    const std::string small = scratch.file("small.jpg"), huge = scratch.file("huge.jpg");
    const std::vector<unsigned char> bytes = makeJpeg({16, 12, JpegColour::Rgb, false});
    writeFile(small, bytes);
    writeFile(huge, bytes);
    // A hole after the picture's own bytes: the file's size is all that is read before it fails.
    ASSERT_EQ(truncate(huge.c_str(), INT_MAX - 64), 0);
    for (const bool fileMode : {false, true}) {
        const std::string name = scratch.file("large.pdf");
        writeFile(name, {'o', 'l', 'd'});
        int outcome = Unexpected;
        const std::string died = runInChild([&] {
            PdfDoc* doc = tpdf_open(0, nullptr);
            if (fileMode) tpdf_setOutputFileName(doc, name.c_str());
            tpdf_init(doc);
            ReportLog log(doc);
            tpdf_setGlobalErrorHandler(tpdf_defaultGlobalErrorHandler);
            tpdf_pageInit(doc, 1, 0, "0 0 100 100", "0 0 100 100");
            float w = 0, h = 0, xs = 0, ys = 0;
            tpdf_importImage(doc, small.c_str(), 0, 0, 0, 0, &w, &h, &xs, &ys, 1);
            tpdf_importImage(doc, huge.c_str(), 0, 0, 0, 0, &w, &h, &xs, &ys, 1);
            const bool refused = tpdf_finalizeAll(doc) == -1 &&
                                 (fileMode || tpdf_savePDFmemoryStreamToFile(doc, name.c_str()) == -1);
            tpdf_close(doc);
            return refused && log.contains("too large") ? RefusedWithReport : Written;
        }, &outcome);
        EXPECT_EQ(died, "");
        EXPECT_EQ(outcome, RefusedWithReport) << (fileMode ? "file mode" : "memory") << ": refused, and the program went on";
        EXPECT_EQ(readText(name), "old");
    }
}

} // namespace

namespace {

// A FIFO (with no writer) in place of a file the caller names for reading: the picture at its
// import, the picture between its import and the end (its bytes are copied then), a note's file,
// the font map. Nothing waits for a writer that never comes: the call that reads it (the end, for
// the swapped picture) is refused with a report, or, for a font the map cannot name, Times-Roman
// stands in for it with a report as for any font not found.
struct InputFifoCase {
    const char* what;
    int (*run)(PdfDoc* doc, const std::string& fifo, const std::string& jpeg);
    bool refused; // the call fails, rather than going on with a stand-in
};

int importFifo(PdfDoc* doc, const std::string& fifo, const std::string&) {
    float w = 0, h = 0, xs = 0, ys = 0;
    return tpdf_importImage(doc, fifo.c_str(), 0, 1, 1, 0, &w, &h, &xs, &ys, 1);
}

int pictureSwappedForFifo(PdfDoc* doc, const std::string& fifo, const std::string& jpeg) {
    float w = 0, h = 0, xs = 0, ys = 0;
    if (tpdf_importImage(doc, jpeg.c_str(), 0, 1, 1, 0, &w, &h, &xs, &ys, 1) != 0) return -1;
    fs::remove(jpeg);
    fs::rename(fifo, jpeg);
    return tpdf_finalizeAll(doc);
}

int noteFromFifo(PdfDoc* doc, const std::string& fifo, const std::string&) {
    return tpdf_textNoteFromFile(doc, 10, 10, 100, 100, "Note", fifo.c_str(), nullptr);
}

int fontMapFifo(PdfDoc* doc, const std::string& fifo, const std::string&) {
    tpdf_setFontMapFile(doc, fifo.c_str());
    return tpdf_setFont(doc, "NoSuchFont-Regular", "WinAnsiEncoding", 12);
}

class InputFifos : public testing::TestWithParam<InputFifoCase> {};

TEST_P(InputFifos, AreRefusedWithoutWaiting) {
    ScratchDir scratch;
    const std::string jpeg = smallPicture(scratch), fifo = scratch.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int outcome = Unexpected;
    const std::string died = runInChild([&] {
        PdfDoc* doc = tpdf_open(0, nullptr);
        ReportLog log(doc);
        tpdf_setContentInMemory(doc, 1);
        tpdf_init(doc);
        tpdf_pageInit(doc, 1, 0, "0 0 595 842", "0 0 595 842");
        const int rc = GetParam().run(doc, fifo, jpeg);
        const bool told = !log.lines().empty() && (rc != 0) == GetParam().refused;
        tpdf_close(doc);
        return told ? int{RefusedWithReport} : int{Unexpected};
    }, &outcome);
    EXPECT_EQ(died, "");
    EXPECT_EQ(outcome, RefusedWithReport);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, InputFifos,
    testing::Values(InputFifoCase{"PictureAtImport", importFifo, true},
                    InputFifoCase{"PictureSwappedBeforeTheEnd", pictureSwappedForFifo, true},
                    InputFifoCase{"NoteFile", noteFromFifo, true},
                    InputFifoCase{"FontMap", fontMapFifo, false}),
    caseName<InputFifoCase>);

} // namespace

namespace {

constexpr uid_t kNobody = 65534;

// The rest of a child process runs as a user without privileges; false when it cannot.
bool becomeNobody() {
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void own(const fs::path& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

} // namespace

// Saving over a file as "wb" would: refused where it refuses, written where it writes, whole
// (a new file swapped in, keeping the older one's owner, group and permissions) wherever the
// folder takes a new file and the new file can be given that owner and group, else in place
// where the file may be written.
struct SaveCase {
    const char* what;
    bool asRoot; // else the caller runs as nobody
    uid_t folderOwner;
    mode_t folderMode;
    bool olderFile;
    uid_t fileOwner;
    mode_t fileMode;
    const char* reason; // refused with this reason; null: written
    bool inPlace;       // written into the older file itself
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.what; }

class SaveOverFiles : public testing::TestWithParam<SaveCase> {};

TEST_P(SaveOverFiles, AreRefusedOrWrittenAsWbWould) {
    const SaveCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make the files of two users";
    ScratchDir scratch;
    fs::permissions(scratch.path(), fs::perms(0755)); // nobody reaches the folders and the picture
    const std::string jpeg = smallPicture(scratch);
    const std::vector<unsigned char> older{'o', 'l', 'd'};
    for (const bool fileMode : {false, true}) {
        const std::string where = fileMode ? "file mode" : "save";
        const fs::path folder = scratch.path() / (fileMode ? "file-mode" : "save");
        fs::create_directory(folder);
        const std::string name = (folder / "out.pdf").string();
        struct stat before {};
        if (c.olderFile) {
            writeFile(name, older);
            own(name, c.fileOwner, c.fileMode);
            ASSERT_EQ(stat(name.c_str(), &before), 0);
        }
        own(folder, c.folderOwner, c.folderMode);
        int outcome = Unexpected;
        const std::string died = runInChild([&] {
            if (!c.asRoot && !becomeNobody()) return static_cast<int>(NotPossibleHere);
            DocPlan spec;
            spec.fileMode = fileMode;
            spec.pages = 2;
            spec.roundsPerPage = 20;
            spec.reason = c.reason;
            return writeDocument(spec, name, jpeg);
        }, &outcome);
        chmod(folder.c_str(), 0755);
        ASSERT_EQ(died, "") << where;
        ASSERT_NE(outcome, NotPossibleHere) << "cannot run as nobody here";
        ASSERT_EQ(outcome, c.reason ? RefusedWithReport : Written) << where;
        EXPECT_EQ(entriesOf(folder), c.olderFile || !c.reason ? std::vector<std::string>{"out.pdf"} : std::vector<std::string>{})
            << where << ": nothing left beside the name";
        if (c.reason) {
            if (c.olderFile) {
                EXPECT_EQ(readFile(name), older) << where;
            }
            continue;
        }
        expectReadersTakeIt(readText(name), where);
        struct stat after {};
        ASSERT_EQ(stat(name.c_str(), &after), 0);
        if (!c.olderFile) continue;
        EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace) << where;
        EXPECT_EQ(after.st_uid, before.st_uid) << where;
        EXPECT_EQ(after.st_gid, before.st_gid) << where;
        EXPECT_EQ(after.st_mode, before.st_mode) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, SaveOverFiles,
    testing::Values(
        SaveCase{"ReadOnlyFile", false, kNobody, 0755, true, kNobody, 0444, "the file may not be written (Permission denied)", false},
        SaveCase{"AnotherUsersFile", false, kNobody, 0755, true, 0, 0644, "the file may not be written (Permission denied)", false},
        SaveCase{"WritableFileInReadOnlyFolder", false, kNobody, 0555, true, kNobody, 0644, nullptr, true},
        SaveCase{"NewFileInReadOnlyFolder", false, kNobody, 0555, false, kNobody, 0, "no file can be made in its folder (Permission denied)", false},
        SaveCase{"WritableFileInWritableFolder", false, kNobody, 0755, true, kNobody, 0640, nullptr, false},
        // A new file could not be given root's owner and group: the older file is written.
        SaveCase{"AnotherUsersWritableFileInWritableFolder", false, kNobody, 0755, true, 0, 0646, nullptr, true},
        // The folder lets nobody write another's file there, not replace it.
        SaveCase{"AnotherUsersWritableFileInStickyFolder", false, 0, 01777, true, 0, 0666, nullptr, true},
        SaveCase{"AnotherUsersWriteOnlyFileInStickyFolder", false, 0, 01777, true, 0, 0222, nullptr, true},
        // Root's "wb" writes a file whatever its permissions.
        SaveCase{"ReadOnlyFileAsRoot", true, 0, 0755, true, 0, 0444, nullptr, false},
        SaveCase{"AnotherUsersFileAsRoot", true, 0, 0755, true, kNobody, 0640, nullptr, false},
        SaveCase{"AnotherUsersFileInReadOnlyFolderAsRoot", true, kNobody, 0555, true, kNobody, 0600, nullptr, false}),
    caseName<SaveCase>);

namespace {

int openDescriptors() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

} // namespace

// Any number of finalised pages needs only a handful of descriptors in file mode: 3,000 under
// the usual limit of 1,024, each page's content read back in its place.
TEST(ManyPages, ThreeThousandFinalisedPagesInFileModeUnderTheUsualDescriptorLimit) {
    constexpr int kPages = 3000;
    ScratchDir scratch;
    const std::string name = scratch.file("many.pdf");
    int outcome = Unexpected;
    const std::string died = runInChild([&] {
        const rlimit limit{1024, 1024};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return static_cast<int>(NotPossibleHere);
        const PdfDocLimits limits{kPages, -1, -1, -1, 2 * kPages + 100};
        PdfDoc* doc = tpdf_open(0, &limits);
        ReportLog log(doc);
        tpdf_setContentInMemory(doc, 0);
        tpdf_setOutputFileName(doc, name.c_str());
        bool ok = tpdf_init(doc) == 0;
        const int before = openDescriptors();
        int most = before;
        for (int page = 1; ok && page <= kPages; ++page) {
            ok = tpdf_pageInit(doc, page, 0, "0 0 72 72", "0 0 72 72") == 0;
            tpdf_setFont(doc, "Helvetica", nullptr, 9);
            tpdf_textAt(doc, 10, 30, 0, ("Page " + std::to_string(page)).c_str());
            tpdf_finalizePage(doc, page);
            most = std::max(most, openDescriptors());
        }
        ok = ok && tpdf_finalizeAll(doc) == 0 && log.lines().empty();
        tpdf_close(doc);
        // The page being drawn on and the finalised pages' content: two more at most.
        return !ok ? static_cast<int>(Unexpected) : most - before <= 2 ? static_cast<int>(Written) : 100 + most - before;
    }, &outcome);
    ASSERT_EQ(died, "");
    ASSERT_EQ(outcome, Written) << "above 100: that many more descriptors held";
    const std::string pdf = readText(name);
    std::size_t at = 0;
    for (int page = 1; page <= kPages && at != std::string::npos; ++page) {
        at = pdf.find("(Page " + std::to_string(page) + ")", at);
        EXPECT_NE(at, std::string::npos) << "page " << page << " in its place";
    }
    if (!havePdfTools()) return;
    std::string out;
    EXPECT_EQ(run("qpdf --check " + name, &out), 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(run("pdfinfo " + name + " | grep '^Pages:'", &out), 0);
    EXPECT_EQ(squeezeBlanks(out), "Pages: 3000\n");
    EXPECT_EQ(run("pdftoppm -r 10 -f 2999 -l 3000 -png " + name + " " + scratch.file("page"), &out), 0) << out;
    EXPECT_EQ(out, "");
}

// A caller that dies, or ends without closing its document, leaves nothing beside the name nor
// in the temporary folder: the files are unnamed until put in place. What was at the name stays.
struct DeathCase {
    const char* what;
    bool fileMode;
    int (*body)(const DocPlan& spec, const std::string& name, const std::string& jpeg);
};

void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.what; }

class CallersThatDie : public testing::TestWithParam<DeathCase> {};

TEST_P(CallersThatDie, LeaveOnlyWhatWasThere) {
    const DeathCase& c = GetParam();
    for (const bool olderFile : {true, false}) {
        const std::string where = olderFile ? "over an older file" : "at a new name";
        ScratchDir scratch;
        const std::string jpeg = smallPicture(scratch);
        const fs::path folder = scratch.path() / "out", temp = scratch.path() / "temp";
        fs::create_directory(folder);
        fs::create_directory(temp);
        const std::string name = (folder / "out.pdf").string();
        const std::vector<unsigned char> older{'o', 'l', 'd'};
        if (olderFile) writeFile(name, older);
        int outcome = Unexpected;
        runInChild([&] {
            setenv("TMPDIR", temp.c_str(), 1);
            DocPlan spec;
            spec.fileMode = c.fileMode;
            spec.pages = 3;
            spec.roundsPerPage = 200;
            return c.body(spec, name, jpeg);
        }, &outcome);
        EXPECT_EQ(entriesOf(folder), olderFile ? std::vector<std::string>{"out.pdf"} : std::vector<std::string>{}) << where;
        if (olderFile) {
            EXPECT_EQ(readFile(name), older) << where;
        }
        EXPECT_EQ(entriesOf(temp), std::vector<std::string>{}) << where;
    }
}

int killedBeforePutInPlace(const DocPlan& spec, const std::string& name, const std::string& jpeg) {
    tpdf::beforeSwapForTests = [](int, const char*) { raise(SIGKILL); };
    return writeDocument(spec, name, jpeg);
}

int endedAfterInit(const DocPlan& spec, const std::string& name, const std::string&) {
    PdfDoc* doc = tpdf_open(0, nullptr);
    tpdf_setContentInMemory(doc, 0);
    if (spec.fileMode) tpdf_setOutputFileName(doc, name.c_str());
    tpdf_init(doc);
    tpdf_pageInit(doc, 1, 0, "0 0 595 842", "0 0 595 842");
    tpdf_setFont(doc, "Helvetica", nullptr, 9);
    tpdf_textAt(doc, 40, 40, 0, "never closed");
    std::exit(0); // as a program that forgets tpdf_close
}

int killedWhileDrawing(const DocPlan& spec, const std::string& name, const std::string& jpeg) {
    PdfDoc* doc = tpdf_open(0, nullptr);
    tpdf_setContentInMemory(doc, 0);
    if (spec.fileMode) tpdf_setOutputFileName(doc, name.c_str());
    tpdf_init(doc);
    for (int page = 1; page <= 3; ++page) {
        tpdf_pageInit(doc, page, 0, "0 0 595 842", "0 0 595 842");
        float w = 0, h = 0, xs = 0, ys = 0;
        tpdf_importImage(doc, jpeg.c_str(), 0, 1, 1, 0, &w, &h, &xs, &ys, 1);
        tpdf_setFont(doc, "Helvetica", nullptr, 9);
        for (int round = 0; round < 2000; ++round) tpdf_textAt(doc, 40, 40, 0, "a line that fills the page's file");
        if (page < 3) tpdf_finalizePage(doc, page);
    }
    raise(SIGKILL);
    return Unexpected;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, CallersThatDie,
    testing::Values(DeathCase{"SaveKilledBeforeTheFileIsPutInPlace", false, killedBeforePutInPlace},
                    DeathCase{"FileModeKilledBeforeTheFileIsPutInPlace", true, killedBeforePutInPlace},
                    DeathCase{"FileModeEndedAfterInitWithoutClose", true, endedAfterInit},
                    DeathCase{"FileModeKilledWhileDrawing", true, killedWhileDrawing}),
    caseName<DeathCase>);

// Where an unnamed file could not be linked later (no /proc), the file is made at a hidden name
// beside the output and still put there whole, leaving nothing.
TEST(NamedFallback, WithoutProcTheFileIsStillPutWholeAndNothingIsLeft) {
    for (const bool fileMode : {false, true}) {
        for (const bool olderFile : {true, false}) {
            const std::string where = std::string(fileMode ? "file mode" : "save") + (olderFile ? ", over an older file" : ", at a new name");
            ScratchDir scratch;
            const std::string jpeg = smallPicture(scratch);
            const fs::path folder = scratch.path() / "out";
            fs::create_directory(folder);
            const std::string name = (folder / "out.pdf").string();
            if (olderFile) writeFile(name, std::vector<unsigned char>{'o', 'l', 'd'});
            int outcome = Unexpected;
            const std::string died = runInChild([&] {
                // A mount namespace of its own, with an empty /proc.
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                    return static_cast<int>(NotPossibleHere);
                DocPlan spec;
                spec.fileMode = fileMode;
                spec.pages = 2;
                spec.roundsPerPage = 20;
                return writeDocument(spec, name, jpeg);
            }, &outcome);
            ASSERT_EQ(died, "");
            if (outcome == NotPossibleHere) GTEST_SKIP() << "no mount namespace of its own here";
            EXPECT_EQ(outcome, Written) << where;
            EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"out.pdf"}) << where;
            expectReadersTakeIt(readText(name), where);
        }
    }
}

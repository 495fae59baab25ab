// The saving thread turns a batch of BMP pages into BMP, JPEG or PDF groups; its window calls run
// on the UI thread; a failure loses no page.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "FolderSwapper.h"
#include "ScanFixtures.h"
#include "platform/UiDispatcher.h"
#include "scanning/FileClaims.h"
#include "scanning/PictureFiles.h"
#include "scanning/TSaveScanningThread.h"

using namespace scantest;

namespace {

struct RecordingHost : scanning::SaveScanningHost {
  std::string group, temporary;
  std::vector<std::string> pages, pictures, kept;
  bool replace = false;
  std::vector<std::string> errors;
  bool paging = false;
  bool temporaryJpegs = false;
  std::string lastPdf;
  int donePages = -1;
  bool doneFailed = false;
  std::vector<std::thread::id> callers;

  void called() { callers.push_back(std::this_thread::get_id()); }
  std::string GroupFile() override { called(); return group; }
  std::string TemporaryBase() override { called(); return temporary; }
  std::vector<std::string> PageFiles() override { called(); return pages; }
  bool ReplaceAgreed() override { called(); return replace; }
  void SetPictureFiles(const std::vector<std::string>& files) override { called(); pictures = files; }
  void SetKeptFiles(const std::vector<std::string>& files) override { called(); kept = files; }
  void ShowSaveError(const std::string& text) override { called(); errors.push_back(text); }
  void EnablePaging() override { called(); paging = true; }
  void SetTemporaryJpegs(bool exist, const std::string& pdf) override {
    called();
    temporaryJpegs = exist;
    lastPdf = pdf;
  }
  void SaveDone(int pageCount, bool failed) override {
    called();
    donePages = pageCount;
    doneFailed = failed;
  }
};

class SaveScanningThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::ui::markUiThread(); }

  // Pages as the scanning window leaves them: base.bmp, base_2.bmp, ...
  void scanPages(const std::string& base, int count, DibSpec spec = {24, 18, 24}) {
    for (int n = 1; n <= count; ++n) {
      spec.width = 24 + n;  // pages of different sizes
      const auto dib = makeDib(spec);
      host.pages.push_back(scanning::PageFile(base, n, ".bmp"));
      ASSERT_EQ(scanning::WriteDibToFile(dib.data(), dib.size(), host.pages.back()), 0);
    }
  }
  void save(int pages, int dpi = 300) {
    scanning::TSaveScanningThread thread(host);
    thread.PageCount = pages;
    thread.dpi = dpi;
    thread.bits = 24;
    thread.setPriority(platform::ThreadPriority::Higher);
    thread.resume();
    thread.waitFor();
    for (auto id : host.callers) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(host.donePages, pages);
  }
  // A page of this run that came out damaged (a bitmap header and nothing more).
  static void damage(const std::string& page) {
    scanning::OwnFile f = scanning::OpenForWriting(page);
    ASSERT_TRUE(f);
    std::fputs("BM", f.get());
  }
  std::string pdfOut(const std::string& command, const std::string& pdf) {
    std::string out;
    EXPECT_EQ(run(command + " " + pdf, &out), 0) << command;
    return out;
  }

  // Where a PDF group's pages wait: a folder of this run's own, as the window makes it.
  std::string own(const std::string& name) {
    if (ownFolder.empty()) ownFolder = scanning::MakeOwnFolder(dir.path(), "pages-");
    return ownFolder + "/" + name;
  }

  ScratchDir dir;
  std::string ownFolder;
  RecordingHost host;
};

TEST_F(SaveScanningThreadTest, BmpGroupCarriesTheResolution) {
  scanPages(dir.file("Name"), 3);
  host.group = dir.file("Name.bmp");
  save(3);
  for (const char* f : {"Name.bmp", "Name_2.bmp", "Name_3.bmp"}) {
    const auto bytes = readAll(dir.file(f));
    EXPECT_EQ(get32(bytes, 38), 11811u) << f;
    EXPECT_EQ(get32(bytes, 42), 11811u) << f;
  }
  EXPECT_TRUE(host.paging);
  EXPECT_FALSE(host.doneFailed);
  EXPECT_TRUE(host.errors.empty());
}

TEST_F(SaveScanningThreadTest, JpgGroupReplacesThePages) {
  if (!haveTool("djpeg")) GTEST_SKIP() << "djpeg missing";
  scanPages(dir.file("Name"), 3);
  host.group = dir.file("Name.jpg");
  save(3);
  for (const char* f : {"Name.jpg", "Name_2.jpg", "Name_3.jpg"}) {
    const auto bytes = readAll(dir.file(f));
    ASSERT_GT(bytes.size(), 20u) << f;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 13, bytes.begin() + 18),
              (std::vector<std::uint8_t>{1, 0x01, 0x2C, 0x01, 0x2C})) << f;
    EXPECT_EQ(run("djpeg -outfile /dev/null " + dir.file(f)), 0) << f;
  }
  for (const char* f : {"Name.bmp", "Name_2.bmp", "Name_3.bmp"}) EXPECT_FALSE(exists(dir.file(f)));
  EXPECT_TRUE(host.paging);
}

// A page that cannot be converted keeps its BMP; the others are converted; the message says so.
TEST_F(SaveScanningThreadTest, JpgPageThatFailsKeepsItsBmp) {
  scanPages(dir.file("Name"), 3);
  damage(dir.file("Name_2.bmp"));
  host.group = dir.file("Name.jpg");
  save(3);
  EXPECT_TRUE(exists(dir.file("Name.jpg")));
  EXPECT_TRUE(exists(dir.file("Name_3.jpg")));
  EXPECT_FALSE(exists(dir.file("Name_2.jpg")));
  EXPECT_TRUE(exists(dir.file("Name_2.bmp")));
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], "Can't save file :  : " + dir.file("Name_2.jpg") +
                                "\n\nThe page is kept as " + dir.file("Name_2.bmp"));
  EXPECT_EQ(host.kept, std::vector<std::string>{dir.file("Name_2.bmp")});
  EXPECT_TRUE(host.doneFailed);
  EXPECT_FALSE(host.paging);
}

TEST_F(SaveScanningThreadTest, PdfGroupOnePagePerPicture) {
  for (const char* tool : {"qpdf", "pdfinfo", "pdfimages"})
    if (!haveTool(tool)) GTEST_SKIP() << tool << " missing";
  host.temporary = own("Picture");
  scanPages(host.temporary, 3);
  host.group = dir.file("Group.pdf");
  save(3, 72);  // a point a pixel
  EXPECT_EQ(run("qpdf --check " + host.group), 0);
  EXPECT_NE(pdfOut("pdfinfo", host.group).find("Pages:           3"), std::string::npos);
  std::string sizes = pdfOut("pdfinfo -f 1 -l 3", host.group);
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(sizes.find(std::to_string(24 + n) + " x 18 pts"), std::string::npos) << sizes;
  const std::string images = pdfOut("pdfimages -list", host.group);
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2 + 3) << images;
  // The page JPEGs stay for the preview; the window deletes them later.
  for (const char* f : {"Picture.jpg", "Picture_2.jpg", "Picture_3.jpg"}) EXPECT_TRUE(exists(own(f)));
  for (const char* f : {"Picture.bmp", "Picture_2.bmp", "Picture_3.bmp"}) EXPECT_FALSE(exists(own(f)));
  EXPECT_TRUE(host.temporaryJpegs);
  EXPECT_EQ(host.lastPdf, host.group);
  EXPECT_TRUE(host.paging);
}

// Where others may rename the window's folder (a temporary folder its group may write), the writer
// still reads the pages through the folder the save holds, as it always did where /proc is.
TEST_F(SaveScanningThreadTest, PdfGroupInAFolderOthersMayRenameStillSaves) {
  if (!haveTool("qpdf") || !haveTool("pdfinfo")) GTEST_SKIP() << "qpdf or pdfinfo missing";
  if (!exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
  std::filesystem::create_directory(dir.file("shared"));
  std::filesystem::permissions(dir.file("shared"), std::filesystem::perms::all);
  ownFolder = scanning::MakeOwnFolder(dir.file("shared"), "pages-");
  host.temporary = own("Picture");
  scanPages(host.temporary, 2);
  host.group = dir.file("Group.pdf");
  save(2, 72);
  EXPECT_FALSE(host.doneFailed);
  EXPECT_EQ(host.errors, std::vector<std::string>{});
  EXPECT_EQ(run("qpdf --check " + host.group), 0);
  EXPECT_NE(pdfOut("pdfinfo", host.group).find("Pages:           2"), std::string::npos);
}

// A 300-dpi A4 scan prints on A4: 2480 x 3508 pixels make a page of 595.2 x 841.92 points, with
// the picture at 300 ppi over the whole of it; also under a locale that writes a decimal comma
// (as the program runs with LC_ALL=de_DE.UTF-8), where the page box must still read with a point.
TEST_F(SaveScanningThreadTest, PdfPageHasThePapersSize) {
  for (const char* tool : {"qpdf", "pdfinfo", "pdfimages"})
    if (!haveTool(tool)) GTEST_SKIP() << tool << " missing";
  const auto dib = makeDib({2480, 3508, 8});
  for (const bool comma : {false, true}) {
    SCOPED_TRACE(comma ? "decimal comma" : "C locale");
    std::optional<CommaLocale> locale;
    if (comma) {
      locale.emplace();
      if (!locale->ok()) GTEST_SKIP() << "no locale with a decimal comma";
    }
    const std::string name = comma ? "A4-comma" : "A4";
    host.temporary = own(name);
    host.pages = {dir.file(name + ".bmp")};
    ASSERT_EQ(scanning::WriteDibToFile(dib.data(), dib.size(), host.pages[0]), 0);
    host.group = dir.file(name + ".pdf");
    save(1, 300);
    std::string check;
    EXPECT_EQ(run("qpdf --check " + host.group + " 2>&1", &check), 0) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    const std::string info = pdfOut("pdfinfo", host.group);
    EXPECT_NE(info.find("595.2 x 841.92 pts (A4)"), std::string::npos) << info;
    std::string ppi;
    run("pdfimages -list " + host.group + " | tail -1 | awk '{print $4, $5, $13, $14}'", &ppi);
    EXPECT_EQ(ppi, "2480 3508 300 300\n");
  }
}

TEST_F(SaveScanningThreadTest, PdfGroupOfOnePageLeavesPagingOff) {
  host.temporary = own("Picture");
  scanPages(host.temporary, 1);
  host.group = dir.file("One.pdf");
  save(1);
  EXPECT_TRUE(exists(host.group));
  EXPECT_FALSE(host.paging);
  EXPECT_TRUE(exists(own("Picture.jpg")));
}

// Past the writer's default of 100 pictures and 120 pages every page still shows its picture.
TEST_F(SaveScanningThreadTest, PdfGroupLargerThanTheDefaultLimits) {
  if (!haveTool("pdfimages")) GTEST_SKIP() << "pdfimages missing";
  host.temporary = own("Picture");
  scanPages(host.temporary, 125, {4, 4, 8});
  host.group = dir.file("Big.pdf");
  save(125);
  EXPECT_EQ(run("qpdf --check " + host.group), 0);
  const std::string images = pdfOut("pdfimages -list", host.group);
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2 + 125);
  EXPECT_NE(images.find("\n 125 "), std::string::npos) << images;  // page 125 has its picture
}

// Page 2 of 4 cannot be converted: no document, nothing lost. The pages leave the window's own
// folder (which goes with the window) for the group's, under free names, and the message says
// where; a user's file there stays as it was.
TEST_F(SaveScanningThreadTest, PdfGroupThatFailsKeepsThePages) {
  host.temporary = own("Picture");
  scanPages(host.temporary, 4);
  damage(own("Picture_2.bmp"));
  writeAll(dir.file("Group_3.jpg"), {'m', 'i', 'n', 'e'});
  host.group = dir.file("Group.pdf");
  save(4);
  EXPECT_FALSE(exists(host.group));
  EXPECT_TRUE(host.doneFailed);
  EXPECT_FALSE(host.paging);
  EXPECT_FALSE(host.temporaryJpegs);
  // The damaged page has no JPEG: its BMP is kept.
  const std::vector<std::string> kept = {dir.file("Group.jpg"), dir.file("Group_2.bmp"),
                                         dir.file("Group_3-1.jpg"), dir.file("Group_4.jpg")};
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], "Can't save file :  : " + host.group + "\n\nThe pages are kept in these files:\n" +
                                kept[0] + "\n" + kept[1] + "\n" + kept[2] + "\n" + kept[3]);
  for (const std::string& f : kept) EXPECT_TRUE(exists(f)) << f;
  EXPECT_EQ(readAll(dir.file("Group_3.jpg")), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(host.kept, kept);
  EXPECT_FALSE(exists(own("Picture.jpg")));
}

// A document that cannot be written is a failure, not a silent success.
TEST_F(SaveScanningThreadTest, PdfThatCannotBeWrittenIsReported) {
  host.temporary = own("Picture");
  scanPages(host.temporary, 2);
  host.group = dir.file("missing-folder/Group.pdf");
  save(2);
  EXPECT_TRUE(host.doneFailed);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_NE(host.errors[0].find(own("Picture_2.jpg")), std::string::npos);
  EXPECT_TRUE(exists(own("Picture.jpg")));
  EXPECT_EQ(host.kept, (std::vector<std::string>{own("Picture.jpg"), own("Picture_2.jpg")}));
}

TEST_F(SaveScanningThreadTest, BmpPageThatCannotBePatchedIsReported) {
  scanPages(dir.file("Name"), 2);
  host.group = dir.file("Name.bmp");
  std::filesystem::remove(dir.file("Name_2.bmp"));
  save(2);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], "Can't save file :  : " + dir.file("Name_2.bmp"));
  EXPECT_EQ(get32(readAll(dir.file("Name.bmp")), 42), 11811u);
  EXPECT_TRUE(host.kept.empty());  // the page is gone: nothing is said to keep it
  EXPECT_TRUE(host.doneFailed);
}

// Whatever breaks inside the thread, the user is told and the window gets SaveDone back.
TEST_F(SaveScanningThreadTest, AnExceptionInTheSaveIsReportedAndSaveDoneStillComes) {
  struct Throwing : scanning::TSaveScanningThread {
    using TSaveScanningThread::TSaveScanningThread;
    void saveGroup() override { throw std::runtime_error("out of memory"); }
  };
  host.group = dir.file("Name.jpg");
  Throwing thread(host);
  thread.PageCount = 2;
  thread.resume();
  thread.waitFor();
  EXPECT_EQ(host.donePages, 2);
  EXPECT_TRUE(host.doneFailed);
  EXPECT_FALSE(host.paging);
  EXPECT_EQ(host.errors, std::vector<std::string>{"Can't save file :  : " + dir.file("Name.jpg") +
                                                  "\n\nout of memory"});
}

// A group saved while someone who can write the folder above keeps swapping the save folder for a
// link to another folder of the user's. There every name the group may take is the user's file,
// or a link to a picture of the user's (99 pixels wide, unlike every scanned page). The scanning
// window holds the folder from the scan on, as here. Nothing there is removed, replaced or read
// into the group, and each group is its scanned pages, whole.
class SwappedFolderTest : public SaveScanningThreadTest {
 protected:
  static constexpr int kPages = 40;
  void SetUp() override {
    std::filesystem::create_directories(saveFolder);
    std::filesystem::create_directories(other);
    const auto picture = makeDib({99, 17, 24});
    ASSERT_EQ(scanning::WriteDibToFile(picture.data(), picture.size(), other + "/private.bmp"), 0);
    scanning::KeepForUser(other + "/private.bmp");
    for (const char* ext : {".bmp", ".jpg", ".pdf"})
      for (int n = 1; n <= kPages; ++n)
        for (const std::string& name : {scanning::PageFile("Name", n, ext), scanning::FreeVariant(scanning::PageFile("Name", n, ext), 1)}) {
          if (n % 3 == 0) std::filesystem::create_symlink(other + "/private.bmp", other + "/" + name);
          else writeAll(other + "/" + name, std::vector<std::uint8_t>(name.begin(), name.end()));
        }
    snapshot.emplace(other);
  }

  // One group of kPages pages in `ext`, the folder swapping while the saving thread works.
  void saveSwapping(const std::string& ext, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(ext + " group " + std::to_string(round));
      host = RecordingHost{};
      const scanning::FolderHold window(saveFolder);
      const std::string temporary = scanning::MakeOwnFolder(dir.path(), "pages-");
      host.temporary = temporary + "/Picture";
      scanPages(ext == ".pdf" ? host.temporary : saveFolder + "/Name", kPages);
      host.group = saveFolder + "/Name" + ext;
      swapper.start();
      save(kPages);
      swaps += swapper.stop();
      EXPECT_EQ(host.errors, std::vector<std::string>{});
      EXPECT_EQ(snapshot->changed(), "");
      EXPECT_EQ(newIn(other), std::vector<std::string>{});
      checkGroup(ext);
      std::filesystem::remove_all(saveFolder);
      std::filesystem::create_directories(saveFolder);
      scanning::RemoveOwnFolder(temporary);
    }
  }

  // The names in `folder` (`all`, or those the other folder did not have).
  std::vector<std::string> newIn(const std::string& folder, bool all = false) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (all || !snapshot->had(e.path().filename().string())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The group's files are its pages, in order: page n is 24 + n pixels wide.
  void checkGroup(const std::string& ext) {
    std::vector<std::string> expected;
    if (ext == ".pdf") expected.push_back("Name.pdf");
    else
      for (int n = 1; n <= kPages; ++n) expected.push_back(scanning::PageFile("Name", n, ext));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(newIn(saveFolder, true), expected);
    if (ext == ".pdf") {
      std::string list;
      ASSERT_EQ(run("pdfimages -list " + saveFolder + "/Name.pdf", &list), 0);
      std::istringstream lines(list);
      std::string line;
      std::getline(lines, line);
      std::getline(lines, line);
      for (int n = 1; n <= kPages; ++n) {
        int page = 0, num = 0, width = 0;
        std::string type;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream(line) >> page >> num >> type >> width;
        EXPECT_EQ(width, 24 + n) << line;
      }
      return;
    }
    for (int n = 1; n <= kPages; ++n) {
      const auto bytes = readAll(saveFolder + "/" + scanning::PageFile("Name", n, ext));
      int width = 0;
      if (ext == ".bmp") {
        width = static_cast<int>(get32(bytes, 18));
      } else {
        scanning::DecodeJpeg(bytes.data(), bytes.size(), 8, scanning::JpegPixels::Rgb, 1 << 20,
                             [&](int w, int, bool) { width = w; return scanning::JpegRows{}; });
        width = (width - 1) * 8 + 1;  // an eighth, rounded up
      }
      EXPECT_LE(std::abs(width - (24 + n)), ext == ".bmp" ? 0 : 7) << n;
    }
  }

  const std::string saveFolder = dir.file("save"), other = dir.file("other");
  FolderSwapper swapper{saveFolder, other};
  std::optional<FolderSnapshot> snapshot;
  int swaps = 0;
};

TEST_F(SwappedFolderTest, JpgGroups) {
  saveSwapping(".jpg", 10);
  EXPECT_GT(swaps, 0);
}

TEST_F(SwappedFolderTest, BmpGroups) {
  saveSwapping(".bmp", 5);
  EXPECT_GT(swaps, 0);
}

TEST_F(SwappedFolderTest, PdfGroups) {
  if (!haveTool("pdfimages")) GTEST_SKIP() << "pdfimages missing";
  saveSwapping(".pdf", 3);
  EXPECT_GT(swaps, 0);
}

}  // namespace

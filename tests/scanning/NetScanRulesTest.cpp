// The scanning window's decisions: the group's free name and its length limit, the picture's
// information texts, the zoom steps.
#include <gtest/gtest.h>

#include <set>

#include "scanning/NetScanRules.h"
#include "scanning/WiaRules.h"

using namespace scanning;

namespace {

// `existing` as full names in the folder.
GroupName choose(const std::string& folder, const std::string& name, const std::string& ext,
                 const std::set<std::string>& existing) {
  // Turns each full path into a name relative to `folder` by cutting off as many leading
  // characters as the folder has, e.g. "/p/Picture.jpg" with "/p/" gives "Picture.jpg"; every
  // entry of `existing` must therefore start with `folder`.
  std::set<std::string> names;
  for (const std::string& f : existing) names.insert(f.substr(folder.size()));
  // The existence callback always answers false, so only the listed names can block a candidate;
  // the callback road is tested on its own below.
  return ChooseGroupFile(folder, name, ext, names, [](const std::string&) { return false; });
}

TEST(GroupNaming, FirstFreeNameOverAllThreeExtensions) {
  struct Case {
    const char* what;
    std::string ext;
    std::set<std::string> existing;
    std::string expected;
  };
  // For "1 and 2 taken": Picture.bmp blocks the plain name, Picture1.jpg blocks number 1 although
  // the group is BMP, and Picture2.bmp blocks 2, so the first free candidate is Picture3.bmp.
  const Case cases[] = {
      {"nothing there", "jpg", {}, "/p/Picture.jpg"},
      {"the JPEG exists", "jpg", {"/p/Picture.jpg"}, "/p/Picture1.jpg"},
      {"a BMP page of that name exists", "jpg", {"/p/Picture.bmp"}, "/p/Picture1.jpg"},
      {"a JPEG blocks a PDF group too", "pdf", {"/p/Picture.jpg"}, "/p/Picture1.pdf"},
      {"a PDF does not block a JPG group", "jpg", {"/p/Picture.pdf"}, "/p/Picture.jpg"},
      {"1 and 2 taken", "bmp", {"/p/Picture.bmp", "/p/Picture1.jpg", "/p/Picture2.bmp"},
       "/p/Picture3.bmp"},
      // A later page of a BMP or JPG group would land on these.
      {"a second BMP page exists", "jpg", {"/p/Picture_2.bmp"}, "/p/Picture1.jpg"},
      {"a later JPEG page exists", "bmp", {"/p/Picture_17.jpg"}, "/p/Picture1.bmp"},
      {"no page of a PDF group lands beside it", "pdf", {"/p/Picture_2.jpg"}, "/p/Picture.pdf"},
      {"names no page has", "jpg",
       {"/p/Picture_1.jpg", "/p/Picture_02.jpg", "/p/Picture_.jpg", "/p/Picture_2.png",
        "/p/Picture_2a.jpg", "/p/Picture_x_2.jpg"},
       "/p/Picture.jpg"},
      {"another name's pages", "jpg", {"/p/Pict_2.jpg", "/p/Pictures_2.jpg"}, "/p/Picture.jpg"},
  };
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the case's description.
    SCOPED_TRACE(c.what);
    const GroupName g = choose("/p/", "Picture", c.ext, c.existing);
    EXPECT_EQ(g.result, GroupNameResult::Free);
    EXPECT_EQ(g.file, c.expected);
  }
}

// A folder that does not list (no read permission) lists as empty: the very paths are asked.
TEST(GroupNaming, AFolderThatDoesNotListStillShowsItsFiles) {
  // The listed names are empty; only the callback, which is asked for full paths, reports
  // Picture.jpg and Picture1.bmp, so the plain name and number 1 are blocked and number 2 is
  // chosen.
  const std::set<std::string> onDisk = {"/p/Picture.jpg", "/p/Picture1.bmp"};
  const GroupName g = ChooseGroupFile("/p/", "Picture", "jpg", {},
                                      [&](const std::string& path) { return onDisk.contains(path); });
  EXPECT_EQ(g.result, GroupNameResult::Free);
  EXPECT_EQ(g.file, "/p/Picture2.jpg");
}

TEST(GroupNaming, AllThousandAndOneTakenGivesThePlainName) {
  // The plain name plus numbers 1 to 1000 make 1001 blocked candidates, so the result is AllTaken
  // and `file` falls back to the plain name; freeing Picture1000.bmp shows that 1000 is the last
  // number tried.
  std::set<std::string> existing{"/p/Picture.jpg"};
  for (int k = 1; k <= 1000; ++k) existing.insert("/p/Picture" + std::to_string(k) + ".bmp");
  GroupName g = choose("/p/", "Picture", "jpg", existing);
  EXPECT_EQ(g.result, GroupNameResult::AllTaken);
  EXPECT_EQ(g.file, "/p/Picture.jpg");
  existing.erase("/p/Picture1000.bmp");
  EXPECT_EQ(choose("/p/", "Picture", "jpg", existing).file, "/p/Picture1000.jpg");
}

TEST(GroupNaming, TwoHundredFiftyCharactersAcceptedOneMoreRefused) {
  // For "abcd", 242 folder characters plus 4 for the name plus 4 for ".jpg" give exactly 250, the
  // largest accepted length; "abcde" gives 251, is refused, and `file` still holds the
  // 251-character path.
  const std::string folder = "/" + std::string(240, 'f') + "/";  // 242 characters
  const GroupName ok = choose(folder, "abcd", "jpg", {});        // 242 + 4 + 4 = 250
  EXPECT_EQ(ok.result, GroupNameResult::Free);
  EXPECT_EQ(ok.file.size(), 250u);
  const GroupName refused = choose(folder, "abcde", "jpg", {});
  EXPECT_EQ(refused.result, GroupNameResult::TooLong);
  EXPECT_EQ(refused.file.size(), 251u);
}

// The limit counts characters as the screen shows them, on both roads: an accented letter is one
// (two bytes in UTF-8), and so is a byte that is no part of a UTF-8 character.
TEST(GroupNaming, TheLimitCountsCharactersNotBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t characters;
  };
  // The expected counts make each well-formed multi-byte sequence one character, and each byte
  // that fits no sequence (a stray continuation byte, a lone high byte, each byte of a cut-short
  // sequence) one character of its own.
  const Case cases[] = {
      {"ASCII", "abc", 3},
      {"accented", "\xC3\xA9t\xC3\xA9", 3},
      {"three and four bytes", "\xE2\x82\xAC\xF0\x9F\x93\xB7", 2},
      {"a stray continuation byte", "a\x80" "b", 3},
      {"a Latin-1 byte", "caf\xE9", 4},
      {"a sequence cut short", "\xE2\x82", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(scanning::CharacterCount(c.text), c.characters) << c.name;

  const std::string e = "\xC3\xA9";  // é
  // 240 two-byte letters between two slashes give 242 characters in 482 bytes; the 250/251
  // boundary must fall exactly where it did for ASCII, which a byte count would miss, since it
  // would refuse even "abcd".
  std::string folder = "/";
  for (int i = 0; i < 240; ++i) folder += e;
  folder += "/";  // 242 characters, 482 bytes
  const GroupName ok = choose(folder, "abcd", "jpg", {});
  EXPECT_EQ(ok.result, GroupNameResult::Free);
  EXPECT_EQ(choose(folder, "abcde", "jpg", {}).result, GroupNameResult::TooLong);
  // ChooseWiaGroupName is the second road, with its own result type; it must put the limit at the
  // same place.
  EXPECT_EQ(scanning::ChooseWiaGroupName(folder, "abcd", "jpg", [](const std::string&) { return false; }).result,
            scanning::WiaGroupResult::Free);
  EXPECT_EQ(scanning::ChooseWiaGroupName(folder, "abcde", "jpg", [](const std::string&) { return false; }).result,
            scanning::WiaGroupResult::TooLong);
}

TEST(PictureInfoTexts, SizesDimensionsAndResolution) {
  struct Case {
    int w, h, bits, dpi;
    PictureInfo expected;
  };
  // The expected texts cut centimetres to one decimal (850 px at 300 dpi is 7.197 cm, shown as
  // 7.1; 100 px at 150 dpi is 1.693 cm, shown as 1.6) but round megabytes (850 × 1100 × 3 =
  // 2,805,000 bytes is 2.675 MB, shown as 2.7); a dpi of 0, or a size under a millimetre, leaves
  // the dimension texts empty.
  const Case cases[] = {
      {850, 1100, 24, 300, {"24 bit(s)", "850 x 1100 pixels", "2.7 MB", "7.1 x 9.3 cm", "300 dpi"}},
      {32, 32, 8, 0, {"8 bit(s)", "32 x 32 pixels", "1024 Bytes", "", ""}},
      {33, 32, 8, 100, {"8 bit(s)", "33 x 32 pixels", "1 KB", "0.8 x 0.8 cm", "100 dpi"}},
      {100, 100, 24, 150, {"24 bit(s)", "100 x 100 pixels", "29.3 KB", "1.6 x 1.6 cm", "150 dpi"}},
      {2, 2, 1, 600, {"1 bit(s)", "2 x 2 pixels", "0 Bytes", "", ""}},  // under a millimetre
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.pixels);
    const PictureInfo got = FormatPictureInfo(c.w, c.h, c.bits, c.dpi);
    EXPECT_EQ(got.bits, c.expected.bits);
    EXPECT_EQ(got.pixels, c.expected.pixels);
    EXPECT_EQ(got.fileSize, c.expected.fileSize);
    EXPECT_EQ(got.dimensions, c.expected.dimensions);
    EXPECT_EQ(got.resolution, c.expected.resolution);
  }
}

TEST(Zoom, StepsBetweenTheFitAndThreeHundred) {
  std::vector<int> in{47};
  while (ZoomInScale(in.back()) != in.back()) in.push_back(ZoomInScale(in.back()));
  std::vector<int> expected{47};
  for (int s = 50; s <= 300; s += 10) expected.push_back(s);
  EXPECT_EQ(in, expected);
  // Zooming out never goes below the fit scale given as the second argument, and from a scale
  // between steps, such as 55, it drops to the step below.
  EXPECT_EQ(ZoomOutScale(50, 47), 47);
  EXPECT_EQ(ZoomOutScale(47, 47), 47);
  EXPECT_EQ(ZoomOutScale(300, 47), 290);
  EXPECT_EQ(ZoomOutScale(55, 47), 50);
}

TEST(Zoom, FitOnlyShrinks) {
  const FitSize small = FitPicture(500, 400, 100, 50);
  EXPECT_EQ(small.scale, 100);
  EXPECT_EQ(small.width, 100);
  // The expected 500 × 400 room inside a 516 × 416 area leaves 16 pixels of margin on each axis;
  // 850 × 1100 is limited by height, so the width is 400 × 850 / 1100 = 309 and the scale is 400 /
  // 1100 = 36.4%, cut to 36.
  const FitSize tall = FitPicture(516, 416, 850, 1100);  // 500 x 400 inside the margins
  EXPECT_EQ(tall.height, 400);
  EXPECT_EQ(tall.width, 400 * 850 / 1100);
  EXPECT_EQ(tall.scale, 36);
}

}  // namespace

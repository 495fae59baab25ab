// The one rule for the files a scan writes, against what a user's folder can hold: files, links
// (dangling ones too), folders, and files that change under a name this run made.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FolderSwapper.h"
#include "ScanFixtures.h"
#include "scanning/BoundedRead.h"
#include "scanning/FileClaims.h"
#include "scanning/PictureFiles.h"
#include "scanning/TSaveScanningThread.h"

using namespace scantest;
using namespace scanning;

namespace {

TEST(FileClaims, GroupNamesThatLeaveTheirFolderAndFoldersWithoutSeparator) {
  const struct {
    std::string name;
    bool stays;
  } names[] = {{"Picture", true},  {"a.b", true},    {"..x", true},    {"x.", true},
               {".hidden", true},  {"", false},      {".", false},     {"..", false},
               {"sub/x", false},   {"../x", false},  {"/abs", false},  {std::string("a\0b", 3), false}};
  for (const auto& n : names) EXPECT_EQ(NameStaysInFolder(n.name), n.stays) << n.name;
  EXPECT_EQ(WithSeparator("/home/u/Scans"), "/home/u/Scans/");
  EXPECT_EQ(WithSeparator("/home/u/Scans/"), "/home/u/Scans/");
  EXPECT_EQ(WithSeparator(""), "");
  EXPECT_EQ(FreeVariant("/f/Name_2.bmp", 1), "/f/Name_2-1.bmp");
  EXPECT_EQ(FreeVariant("/f.d/Name", 3), "/f.d/Name-3");
  EXPECT_EQ(FreeVariant("/f/.hidden", 1), "/f/.hidden-1");
}

// Whatever has the name, a file of this run goes elsewhere and the thing that was there stays.
TEST(FileClaims, ATakenNameTakesTheNextFreeOneAndLeavesWhatWasThere) {
  ScratchDir dir;
  const std::string victim = dir.file("victim.txt");
  UserFiles user;
  user.file(victim, "the user's");
  const struct {
    const char* what;
    std::function<void(const std::string&)> put;
  } cases[] = {
      {"a file", [&](const std::string& p) { user.file(p, "mine"); }},
      {"a link to the user's file", [&](const std::string& p) { user.link(p, victim); }},
      {"a dangling link", [&](const std::string& p) { user.link(p, dir.file("nowhere")); }},
      {"a folder", [&](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wanted = dir.file("page" + std::to_string(++i) + ".bmp");
    c.put(wanted);
    EXPECT_TRUE(PathTaken(wanted));
    EXPECT_FALSE(OpenForWriting(wanted));
    EXPECT_EQ(errno, EEXIST);
    const std::string written = WriteFileAt(wanted, false, [](const std::string& to) {
      OwnFile f = OpenForWriting(to);
      return f && std::fputs("page", f.get()) >= 0;
    });
    EXPECT_EQ(written, FreeVariant(wanted, 1));
    EXPECT_EQ(fileState(written), "page");
    EXPECT_FALSE(RemoveOwnFile(wanted));  // not this run's
    EXPECT_TRUE(RemoveOwnFile(written));
  }
  EXPECT_EQ(user.changed(), "");
}

// Only the very file this run made is written over or removed: not one that took its place.
TEST(FileClaims, OnlyThisRunsOwnFilesAreReplacedOrRemoved) {
  ScratchDir dir;
  const std::string page = dir.file("page.jpg");
  const Claim claim = ClaimFreeName(page);
  ASSERT_EQ(claim.path, page);
  EXPECT_TRUE(IsOwnFile(page));
  EXPECT_TRUE(OpenForWriting(page));  // its own file may be written again
  EXPECT_TRUE(OpenOwnForUpdate(page));

  // The user put a file of theirs in its place.
  std::filesystem::remove(page);
  UserFiles user;
  user.file(page, "replaced by the user");
  EXPECT_FALSE(IsOwnFile(page));
  EXPECT_FALSE(OpenForWriting(page));
  EXPECT_FALSE(OpenOwnForUpdate(page));
  EXPECT_FALSE(RemoveOwnFile(page));
  EXPECT_FALSE(OpenOwnForUpdate(dir.file("never-made.jpg")));
  EXPECT_EQ(MoveOwnFileToFree(page, dir.file("elsewhere.jpg")), "");
  EXPECT_EQ(user.changed(), "");

  // Replacing what the user agreed to: written beside it, then put in its place whole; a helper
  // name of the user's stays as it was.
  const std::string agreed = dir.file("copy.jpg");
  user.file(agreed, "old");
  user.file(agreed + ".part", "the user's part file");
  const std::string written = WriteFileAt(agreed, true, [](const std::string& to) {
    OwnFile f = OpenForWriting(to);
    return f && std::fputs("new", f.get()) >= 0;
  });
  EXPECT_EQ(written, agreed);
  EXPECT_EQ(fileState(agreed), "new");
  EXPECT_EQ(fileState(agreed + ".part"), "the user's part file");
  EXPECT_FALSE(PathTaken(FreeVariant(agreed + ".part", 1)));  // the helper is gone

  // A write that fails leaves nothing behind.
  EXPECT_EQ(WriteFileAt(dir.file("failed.jpg"), false, [](const std::string&) { return false; }), "");
  EXPECT_FALSE(PathTaken(dir.file("failed.jpg")));

  // A writer that throws midway leaves nothing behind either, on every road, and the exception
  // goes on: a new name, the user's agreed file, a file of this run's own.
  const std::string ownBefore = dir.file("own.jpg");
  ASSERT_EQ(ClaimFreeName(ownBefore).path, ownBefore);
  const struct {
    const char* what;
    std::string target;
    bool agreed;
    const char* before;  // what the target holds afterwards; null: nothing has its name
  } throwing[] = {
      {"a new name", dir.file("thrown.jpg"), false, nullptr},
      {"the user's agreed file", agreed, true, "new"},
      {"a file of this run", ownBefore, false, ""},
  };
  for (const auto& c : throwing) {
    SCOPED_TRACE(c.what);
    std::string given;
    EXPECT_THROW(WriteFileAt(c.target, c.agreed,
                             [&](const std::string& to) -> bool {
                               given = to;
                               OwnFile f = OpenForWriting(to);
                               if (f) std::fputs("half a page", f.get());
                               throw std::bad_alloc();
                             }),
                 std::bad_alloc);
    EXPECT_FALSE(given.empty());
    EXPECT_TRUE(given == c.target || !PathTaken(given)) << given;
    if (c.before) EXPECT_EQ(fileState(c.target), c.before);
    else EXPECT_FALSE(PathTaken(c.target));
  }
  EXPECT_EQ(fileState(agreed + ".part"), "the user's part file");

  // A file of this run rewritten whole, while the user puts a file of theirs in its place: theirs
  // stays, and the new one goes beside it.
  const std::string rewritten = dir.file("rewritten.jpg");
  UserFiles meanwhile;
  ASSERT_EQ(ClaimFreeName(rewritten).path, rewritten);
  const std::string beside = WriteFileAt(rewritten, false, [&](const std::string& to) {
    std::filesystem::remove(rewritten);
    meanwhile.file(rewritten, "the user's, made during the write");
    OwnFile f = OpenForWriting(to);
    return f && std::fputs("new", f.get()) >= 0;
  });
  EXPECT_EQ(beside, FreeVariant(rewritten, 1));
  EXPECT_EQ(fileState(beside), "new");
  EXPECT_EQ(meanwhile.changed(), "");
}

// A folder of this run's own goes with this run's files; anything else keeps it.
TEST(FileClaims, OwnFolderGoesWithOwnFilesOnly) {
  ScratchDir dir;
  const std::string own = MakeOwnFolder(dir.path(), "scan-");
  ASSERT_FALSE(own.empty());
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_FALSE(ClaimFreeName(own + "/Picture.bmp").path.empty());
  RemoveOwnFolder(own);
  EXPECT_FALSE(PathTaken(own));

  const std::string kept = MakeOwnFolder(dir.path(), "scan-");
  writeAll(kept + "/not-ours", {1});
  RemoveOwnFolder(kept);
  EXPECT_TRUE(exists(kept + "/not-ours"));
  RemoveOwnFolder(dir.path());  // never made here: untouched
  EXPECT_TRUE(exists(kept + "/not-ours"));

  // A page handed to the user keeps its folder: neither goes with this run's files.
  const std::string holding = MakeOwnFolder(dir.path(), "scan-");
  const std::string page = ClaimFreeName(holding + "/Picture.jpg").path;
  ASSERT_FALSE(page.empty());
  KeepForUser(page);
  EXPECT_FALSE(RemoveOwnFile(page));
  RemoveOwnFolder(holding);
  EXPECT_TRUE(exists(page));

  errno = 0;
  EXPECT_EQ(MakeOwnFolder("", "scan-"), "") << "not in the current folder";
  EXPECT_EQ(errno, ENOENT);
}

// A page moved out of the window's own folder keeps its bytes, also across file systems.
TEST(FileClaims, MovedPagesKeepTheirBytesUnderFreeNames) {
  ScratchDir dir, other;
  const std::string page = dir.file("Picture.bmp");
  {
    OwnFile f = OpenForWriting(page);
    ASSERT_TRUE(f);
    std::fputs("pixels", f.get());
  }
  UserFiles user;
  user.file(other.file("Group.bmp"), "the user's");
  const std::string moved = MoveOwnFileToFree(page, other.file("Group.bmp"));
  EXPECT_EQ(moved, other.file("Group-1.bmp"));
  EXPECT_EQ(fileState(moved), "pixels");
  EXPECT_FALSE(PathTaken(page));
  EXPECT_TRUE(IsOwnFile(moved));
  EXPECT_EQ(user.changed(), "");
  // /dev/shm is another file system where it exists: the page is copied, then removed.
  if (std::filesystem::is_directory("/dev/shm")) {
    const std::string there = MoveOwnFileToFree(moved, "/dev/shm/tarvex-claims-test.bmp");
    ASSERT_FALSE(there.empty());
    EXPECT_EQ(fileState(there), "pixels");
    EXPECT_FALSE(PathTaken(moved));
    EXPECT_TRUE(RemoveOwnFile(there));
  }
}


// A page of this run that holds more than the program saves (a device that writes on and on) is
// not copied to another file system without end: it is refused before a byte of it is written,
// nothing is left at the target, and the page stays where it was.
TEST(FileClaims, ACopyStopsAtTheBound) {
  ScratchDir dir;
  char pattern[] = "/dev/shm/tarvex-scan-XXXXXX";
  struct stat here {}, there {};
  if (!::mkdtemp(pattern) || ::stat(dir.path().c_str(), &here) != 0 || ::stat(pattern, &there) != 0 ||
      here.st_dev == there.st_dev) {
    ::rmdir(pattern);
    GTEST_SKIP() << "no second file system to copy to";
  }
  const std::string elsewhere = pattern;
  const std::string page = dir.file("delivered.jpg");
  {
    OwnFile f = OpenForWriting(page);
    ASSERT_TRUE(f);
    std::fputs("\xFF\xD8\xFF", f.get());
    ASSERT_EQ(::ftruncate(::fileno(f.get()), static_cast<off_t>(scanning::kMaxPictureFileBytes) + 1), 0);
  }
  ASSERT_TRUE(IsOwnFile(page));
  // The copy is looked at as it is acted on, on its way out.
  off_t copied = 0;
  SetCheckToActHook([&](const std::string& path) {
    struct stat st {};
    if (path != page && ::lstat(path.c_str(), &st) == 0) copied = std::max(copied, st.st_size);
  });
  EXPECT_EQ(MoveOwnFileToFree(page, elsewhere + "/Picture.jpg"), "");
  SetCheckToActHook(nullptr);
  EXPECT_EQ(copied, 0) << "the copy was begun";
  EXPECT_FALSE(PathTaken(elsewhere + "/Picture.jpg"));
  EXPECT_TRUE(IsOwnFile(page));
  EXPECT_TRUE(RemoveOwnFile(page));
  std::filesystem::remove_all(elsewhere);
}

TEST(FileClaims, OnlyRegularFilesOpenAndNothingWaits) {
  ScratchDir dir;
  UserFiles user;
  const std::string plain = dir.file("plain.bmp"), fifo = dir.file("fifo.bmp"),
                    folder = dir.file("folder.bmp"), link = dir.file("link.bmp");
  user.file(plain, "pixels");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  user.link(link, plain);
  const struct {
    const char* what;
    std::string path;
    int flags;
    int error;  // 0: opens
  } cases[] = {
      {"a plain file for reading", plain, O_RDONLY, 0},
      {"a plain file for writing", plain, O_WRONLY | O_APPEND, 0},
      {"a FIFO for reading", fifo, O_RDONLY, ENXIO},
      {"a FIFO for writing", fifo, O_WRONLY, ENXIO},
      {"a FIFO, both ways", fifo, O_RDWR, ENXIO},
      {"a folder", folder, O_RDONLY, EISDIR},
      {"a device", "/dev/null", O_RDWR, ENXIO},
      {"a link where none may be followed", link, O_RDONLY | O_NOFOLLOW, ELOOP},
      {"a link that may be followed", link, O_RDONLY, 0},
      {"nothing", dir.file("missing"), O_RDONLY, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    const int fd = OpenRegularFile(c.path, c.flags);
    if (c.error == 0) {
      ASSERT_GE(fd, 0) << std::strerror(errno);
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "back to blocking";
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
    }
  }
  EXPECT_FALSE(OpenRegularForReading(fifo));
  const ReadFile in = OpenRegularForReading(plain);
  ASSERT_TRUE(in);
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, in.get()), 6u);
  EXPECT_STREQ(text, "pixels");
  // A FIFO at a name this run claimed is neither written into nor removed.
  const std::string claimed = dir.file("claimed.bmp");
  ASSERT_EQ(ClaimFreeName(claimed).path, claimed);
  std::filesystem::remove(claimed);
  ASSERT_EQ(::mkfifo(claimed.c_str(), 0600), 0);
  EXPECT_FALSE(OpenForWriting(claimed));
  EXPECT_FALSE(OpenOwnForUpdate(claimed));
  EXPECT_FALSE(RemoveOwnFile(claimed));
  EXPECT_EQ(user.changed(), "");
}

// A helper file's name always fits beside its file: shortened where the file's own name is near
// the limit, never inside a UTF-8 character, and with room for a free variant.
TEST(FileClaims, HelperNamesFitTheLimitOnAName) {
  ScratchDir dir;
  const std::string longName = std::string(251, 'n') + ".jpg";
  const std::string accented = std::string(244, 'n') + "\xc3\xa9\xc3\xa9\xc3\xa9.pdf";  // 254 bytes
  const struct {
    std::string name, suffix, helper;
  } cases[] = {
      {"copy.jpg", ".part", "copy.jpg.part"},
      {longName, ".part", std::string(246, 'n') + ".part"},
      {std::string(246, 'n') + ".pdf", ".jpg", std::string(246, 'n') + "..jpg"},
      {accented, ".jpg", std::string(244, 'n') + "\xc3\xa9.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string helper = HelperName(dir.file(c.name), c.suffix);
    EXPECT_EQ(helper, dir.file(c.helper));
    // The helper and its variants can be made.
    const Claim first = ClaimFreeName(helper), second = ClaimFreeName(helper);
    EXPECT_EQ(first.path, helper) << std::strerror(first.error);
    EXPECT_EQ(second.path, FreeVariant(helper, 1)) << std::strerror(second.error);
    RemoveOwnFile(first.path);
    RemoveOwnFile(second.path);
  }
}

}  // namespace

// The folder swapped for a link to another folder of the user's exactly between a check and its
// act, at each check an act makes in turn: the other folder (where every name is taken, some by
// links to a picture of the user's) is left as it was, and nothing of it comes into the save
// folder. A single call acts in the folder its check was made in; a save that holds its folder
// does all of its work there.
TEST(FileClaims, AFolderSwappedBetweenACheckAndItsActChangesNothingElsewhere) {
  struct Act {
    const char* what;
    std::function<void(const std::string& save, const std::string& temporary)> prepare;
    std::function<bool(const std::string& save, const std::string& temporary)> act;
    // What the real save folder holds afterwards, name by name ("" for gone).
    std::map<std::string, std::string> after;
  };
  const auto own = [](const std::string& path, const std::string& bytes) {
    OwnFile f = OpenForWriting(path);
    ASSERT_TRUE(f);
    std::fputs(bytes.c_str(), f.get());
  };
  const auto page = [](const std::string& path) {
    const auto dib = makeDib({31, 7, 24});
    ASSERT_EQ(WriteDibToFile(dib.data(), dib.size(), path), 0);
  };
  const std::vector<Act> acts = {
      {"remove", [&](auto& s, auto&) { own(s + "/p.bmp", "mine"); },
       [](auto& s, auto&) { return RemoveOwnFile(s + "/p.bmp"); }, {{"p.bmp", ""}}},
      {"move to a free name", [&](auto& s, auto&) { own(s + "/p.bmp", "mine"); },
       [](auto& s, auto&) { return MoveOwnFileToFree(s + "/p.bmp", s + "/q.bmp") == s + "/q.bmp"; },
       {{"p.bmp", ""}, {"q.bmp", "mine"}}},
      {"move in from the program's folder", [&](auto&, auto& t) { own(t + "/p.bmp", "mine"); },
       [](auto& s, auto& t) { return MoveOwnFileToFree(t + "/p.bmp", s + "/q.bmp") == s + "/q.bmp"; },
       {{"q.bmp", "mine"}}},
      {"replace a file of this run", [&](auto& s, auto&) { own(s + "/p.bmp", "old"); },
       [](auto& s, auto&) {
         return WriteFileAt(s + "/p.bmp", false, [](const std::string& to) {
                  OwnFile f = OpenForWriting(to);
                  return f && std::fputs("new", f.get()) >= 0 && CloseOwnFile(std::move(f));
                }) == s + "/p.bmp";
       },
       {{"p.bmp", "new"}}},
      {"place a page's bytes", [&](auto&, auto&) {},
       [](auto& s, auto&) {
         return WriteFileAt(s + "/q.bmp", false, [](const std::string& to) {
                  return WriteOwnFile(to, reinterpret_cast<const std::uint8_t*>("mine"), 4);
                }) == s + "/q.bmp";
       },
       {{"q.bmp", "mine"}}},
      {"write a file of this run again", [&](auto& s, auto&) { own(s + "/p.bmp", "old"); },
       [](auto& s, auto&) {
         OwnFile f = OpenForWriting(s + "/p.bmp");
         return f && std::fputs("new", f.get()) >= 0;
       },
       {{"p.bmp", "new"}}},
      {"convert a page", [&](auto& s, auto&) { page(s + "/p.bmp"); },
       [](auto& s, auto&) {
         int width = 0;
         const bool converted = ConvertPageToJpeg(s + "/p.bmp", s + "/p.jpg", 300, &width);
         EXPECT_TRUE(!converted || width == 31);  // the page, never the user's picture
         return converted && RemoveOwnFile(s + "/p.bmp");
       },
       {{"p.bmp", ""}}},
  };
  for (const Act& a : acts) {
    for (const bool held : {false, true}) {
      for (int at = 1;; ++at) {
        SCOPED_TRACE(std::string(a.what) + (held ? ", held" : "") + ", swapped at check " + std::to_string(at));
        ScratchDir dir;
        const std::string save = dir.file("save"), other = dir.file("other"), temporary = MakeOwnFolder(dir.path(), "t-");
        std::filesystem::create_directories(save);
        std::filesystem::create_directories(other);
        const auto picture = makeDib({99, 5, 24});
        ASSERT_EQ(WriteDibToFile(picture.data(), picture.size(), other + "/private.bmp"), 0);
        KeepForUser(other + "/private.bmp");
        for (const char* name : {"p.bmp.part", "q.bmp", "q.bmp.part", "p.jpg", "p.jpg.part", "p-1.bmp", "q-1.bmp"})
          writeAll(other + "/" + name, {'u', 's', 'e', 'r'});
        std::filesystem::create_symlink(other + "/private.bmp", other + "/p.bmp");
        const FolderSnapshot before(other);
        a.prepare(save, temporary);

        const FolderSwapper swapper(save, other);
        int checks = 0;
        SetCheckToActHook([&](const std::string&) {
          if (++checks == at) swapper.swap();
        });
        bool done = false;
        {
          std::optional<FolderHold> hold;
          if (held) hold.emplace(save);
          done = a.act(save, temporary);
        }
        SetCheckToActHook({});
        swapper.restore();
        EXPECT_EQ(before.changed(), "");
        for (const auto& e : std::filesystem::directory_iterator(save)) {
          EXPECT_NE(fileState(e.path().string()), "user") << e.path();
          EXPECT_FALSE(e.is_symlink()) << e.path();
        }
        if (held) {
          EXPECT_TRUE(done);
          for (const auto& [name, bytes] : a.after) {
            if (bytes.empty()) EXPECT_FALSE(PathTaken(save + "/" + name)) << name;
            else EXPECT_EQ(fileState(save + "/" + name), bytes) << name;
          }
        }
        RemoveOwnFolder(temporary);
        if (checks < at) break;  // every check has had its swap
      }
    }
  }
}

namespace {

// A new save's hold against an earlier hold of the same text: the folder its path names now,
// whatever became of the earlier one; the earlier save's folder serves again once it ends.
TEST(FolderHolds, ANewSaveHoldsTheFolderItsPathNamesNow) {
  const struct {
    const char* what;
    std::function<void(const std::string& save, const std::string& aside)> change;
    bool anewIsAnother;
  } cases[] = {
      {"nothing changed", [](const std::string&, const std::string&) {}, false},
      {"moved away, another made",
       [](const std::string& save, const std::string& aside) {
         std::filesystem::rename(save, aside);
         std::filesystem::create_directory(save);
       },
       true},
      {"removed, made again",
       [](const std::string& save, const std::string&) {
         std::filesystem::remove(save);
         std::filesystem::create_directory(save);
       },
       true},
      {"moved away, a link to another folder in its place",
       [](const std::string& save, const std::string& aside) {
         std::filesystem::rename(save, aside);
         std::filesystem::create_directory_symlink(aside + "-other", save);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string save = dir.file("save"), aside = dir.file("aside");
    std::filesystem::create_directory(save);
    std::filesystem::create_directory(aside + "-other");
    const std::string name = save + "/Picture.jpg";
    auto earlier = std::make_unique<FolderHold>(save);
    c.change(save, aside);
    struct stat now {};
    ASSERT_EQ(::stat(save.c_str(), &now), 0);
    {
      const FolderHold anew(save, FolderHold::Anew);
      const FolderHold nested(save);  // what a save's own steps take
      const Claim claim = ClaimFreeName(name);
      ASSERT_EQ(claim.path, name);
      struct stat made {};
      ASSERT_EQ(::stat(name.c_str(), &made), 0) << "not made where the path names now";
      EXPECT_EQ(made.st_dev, now.st_dev);
      EXPECT_TRUE(RemoveOwnFile(name));
    }
    if (c.anewIsAnother) {
      // The earlier save goes on in its own folder, never in the one the path names now.
      const Claim claim = ClaimFreeName(name);
      EXPECT_EQ(claim.path.empty(), std::string(c.what).starts_with("removed"));
      EXPECT_FALSE(PathTaken(name) && std::filesystem::exists(name)) << "made in the new folder";
      if (!claim.path.empty()) {
        EXPECT_TRUE(std::filesystem::exists(aside + "/Picture.jpg"));
        EXPECT_TRUE(RemoveOwnFile(name));
      }
    }
    earlier.reset();
  }
}

// A folder typed with ".." after a link names the folder beside the link's target, not the one
// the text seems to name: a hold of the one is never the other's.
TEST(FolderHolds, AFolderNamedThroughALinkAndDotDotIsItsOwn) {
  ScratchDir dir;
  const std::string plain = dir.file("c"), far = dir.file("far");
  std::filesystem::create_directories(plain);
  std::filesystem::create_directories(far + "/target");
  std::filesystem::create_directories(far + "/c");
  std::filesystem::create_directory_symlink(far + "/target", dir.file("link"));
  const std::string dotted = dir.file("link") + "/../c";
  const FolderHold one(plain);
  const FolderHold other(dotted);
  const Claim claim = ClaimFreeName(dotted + "/Picture.jpg");
  ASSERT_FALSE(claim.path.empty());
  EXPECT_TRUE(std::filesystem::exists(far + "/c/Picture.jpg"));
  EXPECT_FALSE(std::filesystem::exists(plain + "/Picture.jpg")) << "made in the other folder";
  EXPECT_TRUE(RemoveOwnFile(claim.path));
}

// The path a library is given to read the files of a folder of this run's own: the path that
// names the folder now, without links, and only while no other user can rename it or a folder on
// its way.
TEST(FileClaims, AnOwnFolderIsReachedByItsPathNowWhileNoOneElseCanSwapIt) {
  namespace fs = std::filesystem;
  struct Row {
    const char* what;
    // Makes the folder under `dir`; the text to ask with and the path expected ("" for none).
    std::function<std::pair<std::string, std::string>(const ScratchDir& dir)> make;
    std::function<void(const ScratchDir& dir, const std::string& folder)> after = nullptr;
  };
  const Row rows[] = {
      {"made here", [](const ScratchDir& d) {
         const std::string f = MakeOwnFolder(d.path(), "own-");
         return std::pair{f, fs::canonical(f).string()};
       }},
      {"made through a link", [](const ScratchDir& d) {
         fs::create_directory(d.file("real"));
         fs::create_directory_symlink(d.file("real"), d.file("link"));
         const std::string f = MakeOwnFolder(d.file("link"), "own-");
         return std::pair{f, fs::canonical(d.file("real")).string() + "/" + fs::path(f).filename().string()};
       }},
      {"its folder moved since", [](const ScratchDir& d) {
         fs::create_directory(d.file("a"));
         const std::string f = MakeOwnFolder(d.file("a"), "own-");
         return std::pair{f, fs::canonical(d.path()).string() + "/b/" + fs::path(f).filename().string()};
       },
       [](const ScratchDir& d, const std::string&) { fs::rename(d.file("a"), d.file("b")); }},
      {"in a folder any user may write", [](const ScratchDir& d) {
         fs::create_directory(d.file("open"));
         fs::permissions(d.file("open"), fs::perms::all);
         return std::pair{MakeOwnFolder(d.file("open"), "own-"), std::string()};
       }},
      {"in a folder any user may write that keeps each entry to its owner", [](const ScratchDir& d) {
         fs::create_directory(d.file("sticky"));
         fs::permissions(d.file("sticky"), fs::perms::all | fs::perms::sticky_bit);
         const std::string f = MakeOwnFolder(d.file("sticky"), "own-");
         return std::pair{f, fs::canonical(f).string()};
       }},
      {"in another user's folder in one that keeps each entry to its owner", [](const ScratchDir& d) {
         fs::create_directories(d.file("sticky/theirs"));
         fs::permissions(d.file("sticky"), fs::perms::all | fs::perms::sticky_bit);
         // Only where this user may give a folder away (then it can make one in it too).
         if (::chown(d.file("sticky/theirs").c_str(), ::geteuid() + 1000, ::getegid()) != 0)
           return std::pair{std::string(), std::string("not on this machine")};
         return std::pair{MakeOwnFolder(d.file("sticky/theirs"), "own-"), std::string()};
       }},
      // Whoever owns a folder may rename what is in it, whatever its mode.
      {"in another user's folder only its owner may write", [](const ScratchDir& d) {
         fs::create_directory(d.file("theirs"));
         fs::permissions(d.file("theirs"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
         if (::chown(d.file("theirs").c_str(), ::geteuid() + 1000, ::getegid()) != 0)
           return std::pair{std::string(), std::string("not on this machine")};
         return std::pair{MakeOwnFolder(d.file("theirs"), "own-"), std::string()};
       }},
      {"in another user's folder that keeps each entry to its owner", [](const ScratchDir& d) {
         fs::create_directory(d.file("theirs"));
         fs::permissions(d.file("theirs"), fs::perms::all | fs::perms::sticky_bit);
         if (::chown(d.file("theirs").c_str(), ::geteuid() + 1000, ::getegid()) != 0)
           return std::pair{std::string(), std::string("not on this machine")};
         return std::pair{MakeOwnFolder(d.file("theirs"), "own-"), std::string()};
       }},
      {"a folder this run did not make", [](const ScratchDir& d) {
         fs::create_directory(d.file("plain"));
         return std::pair{d.file("plain"), std::string()};
       }},
      {"a folder others may write into", [](const ScratchDir& d) {
         const std::string f = MakeOwnFolder(d.path(), "own-");
         fs::permissions(f, fs::perms::others_write, fs::perm_options::add);
         return std::pair{f, std::string()};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    const auto [folder, expected] = row.make(dir);
    if (folder.empty() && expected == "not on this machine") continue;
    ASSERT_FALSE(folder.empty());
    const FolderHold held(folder);  // as a save holds it
    if (row.after) row.after(dir, folder);
    EXPECT_EQ(OwnFolderPathNow(folder), expected);
  }
}

// A user who may pass through a folder on the way but not list it (a system's folder of homes
// kept 0711) still reaches a folder of its own by its path, as the descriptor's path once did.
TEST(FileClaims, AnOwnFolderBelowAFolderThatCannotBeListedIsReachedByItsPath) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) GTEST_SKIP() << "needs another user to drop to";
  ScratchDir dir;
  fs::create_directories(dir.file("homes/tmp"));
  const auto passOnly = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(dir.path(), passOnly);
  fs::permissions(dir.file("homes"), passOnly);
  fs::permissions(dir.file("homes/tmp"), fs::perms::all | fs::perms::sticky_bit);
  const std::string tmp = fs::canonical(dir.file("homes/tmp")).string();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string said = "could not drop to another user";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const std::string own = MakeOwnFolder(tmp, "own-");
      said = own.empty() ? "no folder made" : OwnFolderPathNow(own) + "\n" + own;
    }
    (void)!::write(pipeFds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto cut = said.find('\n');
  ASSERT_NE(cut, std::string::npos) << said;
  const std::string own = said.substr(cut + 1);
  EXPECT_EQ(said.substr(0, cut), tmp + "/" + fs::path(own).filename().string());
}

// What the user is shown of a file: where it is now, through the folder its save holds.
TEST(FolderHolds, WhereAFileIsFollowsItsHeldFolder) {
  ScratchDir dir;
  const std::string save = dir.file("save"), other = dir.file("other");
  std::filesystem::create_directories(save);
  std::filesystem::create_directories(other);
  const std::string real = std::filesystem::canonical(save).string();
  EXPECT_EQ(WhereFileIs(save + "/page.jpg"), save + "/page.jpg") << "not held";
  {
    const FolderHold held(save + "/");
    EXPECT_EQ(WhereFileIs(save + "/page.jpg"), save + "/page.jpg") << "nothing changed";
    FolderSwapper swapper(save, other);
    swapper.swap();
    EXPECT_EQ(WhereFileIs(save + "/page.jpg"), real + ".real/page.jpg") << "swapped for a link";
    swapper.restore();
    std::filesystem::rename(save, dir.file("moved"));
    EXPECT_EQ(WhereFileIs(save + "/page.jpg"), std::filesystem::canonical(dir.file("moved")).string() + "/page.jpg");
    std::filesystem::remove(dir.file("moved"));
    EXPECT_EQ(WhereFileIs(save + "/page.jpg"), "") << "removed";
  }
}

}  // namespace

namespace {

// A device that writes into the program's own folder puts something else in a delivered page's
// name exactly between the page's check and its move into the user's folder: a link to a private
// file of the user's, a FIFO, a folder. Nothing but the page itself ever comes into the user's
// folder, and the private file stays as it was.
TEST(FileClaims, AThingSwappedForAPageBetweenItsCheckAndItsMoveStaysOut) {
  const struct {
    const char* what;
    std::function<void(const std::string& page, const std::string& secret)> put;
  } swaps[] = {
      {"a link to a private file", [](auto& page, auto& secret) { std::filesystem::create_symlink(secret, page); }},
      {"a FIFO", [](auto& page, auto&) { ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0); }},
      {"a folder", [](auto& page, auto&) { std::filesystem::create_directory(page); }},
      {"another file", [](auto& page, auto&) { writeAll(page, {'d', 'e', 'v'}); }},
  };
  for (const auto& s : swaps) {
    SCOPED_TRACE(s.what);
    ScratchDir dir;
    const std::string users = dir.file("Scans"), secret = dir.file("secret.txt");
    std::filesystem::create_directory(users);
    writeAll(secret, {'k', 'e', 'y'});
    const std::string own = MakeOwnFolder(dir.path(), "wia-");
    ASSERT_FALSE(own.empty());
    const std::string page = own + "/delivered.jpg";
    {
      OwnFile f = OpenForWriting(page);
      ASSERT_TRUE(f);
      std::fputs("page", f.get());
    }
    bool swapped = false;
    SetCheckToActHook([&](const std::string& path) {
      if (path != page || swapped) return;
      swapped = true;
      std::filesystem::rename(page, own + "/moved-aside");
      s.put(page, secret);
    });
    const std::string moved = MoveOwnFileToFree(page, users + "/Scan.jpg");
    SetCheckToActHook({});
    EXPECT_TRUE(swapped);
    EXPECT_EQ(fileState(secret), "key");
    for (const auto& e : std::filesystem::directory_iterator(users)) {
      EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
      EXPECT_EQ(fileState(e.path().string()), "page") << e.path();
    }
    if (!moved.empty()) {
      EXPECT_EQ(fileState(moved), "page");
    }
    KeepForUser(moved);
    RemoveOwnFolder(own);
  }
}

}  // namespace

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "support/SmallTmpfs.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The settings key used by most tests, in either hive. Its path has three parts, which is why a
// freshly made file ends up with five rows in keys: two hives and these three keys.
const char* const kSettings = "Software\\Tarvex\\Velmora Network USB Utility";

// A plain connection of our own, for what the registry itself cannot do: raw rows, checks.
class RawDb {
 public:
  // A separate SQLite connection from any Registry, so it can hold locks or write rows that the
  // Registry under test then meets. It closes when the object is destroyed.
  explicit RawDb(const std::string& file) { sqlite3_open(file.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  // True only on SQLITE_OK; the error text is dropped. When the statement is BEGIN IMMEDIATE or
  // BEGIN EXCLUSIVE, false means the lock was not taken.
  bool exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // A lock held by another connection is tried again every 0.1 ms, for up to 10 s.
  void waitEagerly() {
    // SQLite passes the number of earlier calls for this wait as count. Returning 1 retries and
    // returning 0 gives up, so 100000 tries of 100 microseconds each gives about 10 seconds.
    sqlite3_busy_handler(
        db_,
        [](void*, int count) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          return count < 100'000 ? 1 : 0;
        },
        nullptr);
  }
  std::string text(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      if (const auto* t = sqlite3_column_text(s, 0)) out = reinterpret_cast<const char*>(t);
    }
    // sqlite3_finalize accepts a null statement, so a failed prepare needs no separate branch.
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Runs `body` in a child process; its result is the child's exit status.
pid_t spawn(const std::function<int()>& body) {
  // The child inherits a copy of the whole test process, including open registries and pipes.
  const pid_t pid = fork();
  // _exit ends the child without atexit handlers or stdio flushing, so the copied test framework
  // does not run its own teardown or report a second time. Only the low 8 bits of body's result
  // reach the parent.
  if (pid == 0) _exit(body());
  return pid;
}

// Returns -1 when waitpid fails and 128 plus the signal number for a killed child, the shell
// convention: SIGKILL (9) gives 137.
int exitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Value names in the order values() lists them, so tests can compare both membership and order.
std::vector<std::string> names(const std::vector<RegValue>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(v.name);
  return out;
}

// Each test gets an empty folder of its own. registry.db is not created until the first open.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in the buffer with the unique name it made, which is why tmpl
    // is passed as a writable buffer and then copied into dir_.
    std::string tmpl = (fs::temp_directory_path() / "tarvex-registry-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/registry.db";
  }
  // remove_all also takes any -wal and -shm files SQLite left next to the database.
  void TearDown() override { fs::remove_all(dir_); }

  // Uses EXPECT rather than ASSERT, so the test goes on and receives a null pointer if opening
  // fails.
  std::unique_ptr<Registry> openAs(bool administrator) {
    auto r = Registry::open(file_, administrator);
    EXPECT_TRUE(r) << file_;
    return r;
  }
  // Opens (making) a current-user key with full access.
  static RegKey make(Registry& r, std::string_view path, RegRoot root = RegRoot::CurrentUser) {
    auto k = r.openKey(root, path, kKeyAllAccess, true);
    EXPECT_TRUE(k) << path;
    return std::move(*k);
  }
  // Truncates the file and writes raw bytes, for tests that plant damaged or foreign content.
  void writeFile(const std::string& bytes) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Reads the whole file as bytes, so tests can check that it was not changed at all.
  std::string readFile() {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::string dir_;
  std::string file_;
};

// Each case creates one path, then opens it in another spelling. The stored path must keep the
// first spelling of every existing part, and only a newly created last part takes the opener's
// spelling.
TEST_F(RegistryTest, KeyNamesIgnoreCaseAndKeepTheCaseOfFirstCreation) {
  struct Case {
    const char* created;
    const char* opened;
    bool create;
    const char* stored;
  };
  const Case cases[] = {
      {"Software\\Tarvex", "SOFTWARE\\TARVEX", false, "Software\\Tarvex"},
      {"Software\\Tarvex", "software\\tarvex\\Sub", true, "Software\\Tarvex\\Sub"},
      {"a\\B", "A\\b", true, "a\\B"},
      {"Mixed", "mIXED", false, "Mixed"},
  };
  auto r = openAs(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    make(*r, c.created);
    // Where create is true and the key exists, only the missing tail is made: opening the first
    // path with an extra Sub part adds one key.
    auto k = r->openKey(RegRoot::CurrentUser, c.opened, kKeyAllAccess, c.create);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->path(), c.stored);
  }
  // No duplicate was made on the way.
  auto root = r->openKey(RegRoot::CurrentUser, "", kKeyRead);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path(), "");
  // Three names despite four creations in mixed case. They come in case-insensitive order, so
  // lowercase a comes before Mixed.
  EXPECT_EQ(root->subKeyNames(), (std::vector<std::string>{"a", "Mixed", "Software"}));
}

TEST_F(RegistryTest, SubKeysListInCaseInsensitiveOrder) {
  auto r = openAs(false);
  // Creating Order\\name also creates Order itself on the first pass.
  for (const char* n : {"b", "A", "c", "_x", "B2", "a1"}) make(*r, std::string("Order\\") + n);
  // Compared upper-cased, as Windows does: '_' sorts after the letters.
  EXPECT_EQ(make(*r, "Order").subKeyNames(),
            (std::vector<std::string>{"A", "a1", "b", "B2", "c", "_x"}));
}

// The order of values follows their first write. A later write in any letter case keeps both the
// value's place and its first spelling, even when the type changes.
TEST_F(RegistryTest, ValuesKeepTheirFirstWrittenPlaceAndName) {
  auto r = openAs(false);
  auto k = make(*r, "Vals");
  ASSERT_TRUE(k.setString("Zeta", "z"));
  ASSERT_TRUE(k.setDWord("alpha", 1));
  ASSERT_TRUE(k.setMultiString("Mid", {"m"}));
  ASSERT_TRUE(k.setString("ALPHA", "new"));  // same value, another type, keeps its place
  EXPECT_EQ(names(k.values()), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
  // Lookup ignores case, while the returned name is the spelling stored at the first write.
  auto alpha = k.value("Alpha");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->name, "alpha");
  EXPECT_EQ(alpha->type, RegType::String);
  EXPECT_EQ(alpha->text, "new");

  // Deletion ignores case as well. The second delete fails because the value is already gone, not
  // because of the spelling.
  EXPECT_TRUE(k.deleteValue("ZETA"));
  EXPECT_FALSE(k.deleteValue("Zeta"));
  EXPECT_FALSE(k.hasValue("zeta"));
  ASSERT_TRUE(k.setString("zeta", "back"));  // written anew: goes last
  EXPECT_EQ(names(k.values()), (std::vector<std::string>{"alpha", "Mid", "zeta"}));
}

// Every case is written, read back in the same session, and read again after the registry is
// closed and the file reopened.
TEST_F(RegistryTest, ValueTypesRoundTripAndPersistAcrossReopen) {
  struct Case {
    const char* name;
    std::function<bool(RegKey&)> write;
    RegValue expected;
  };
  // The length constructor keeps the zero byte in the middle. Built from the plain literal, the
  // string would stop at the zero byte.
  const std::string nul("a\0b", 3);
  // Expected values list name, type, text, dword and multi in that order. Fields that do not
  // belong to a type are expected to stay at their defaults.
  const Case cases[] = {
      {"",
       [](RegKey& k) { return k.setString("", "default"); },
       {"", RegType::String, "default", 0, {}}},
      {"Empty",
       [](RegKey& k) { return k.setString("Empty", ""); },
       {"Empty", RegType::String, "", 0, {}}},
      {"Utf8",
       [](RegKey& k) {
         // The literal is split so that the trailing e, a hex digit, is not absorbed into the last
         // hex escape; C++ hex escapes take every hex digit that follows.
         return k.setString("Utf8",
                            "Gr\xC3\xBC\xC3\x9F"
                            "e");
       },
       {"Utf8",
        RegType::String,
        "Gr\xC3\xBC\xC3\x9F"
        "e",
        0,
        {}}},
      {"Nul",
       [&](RegKey& k) { return k.setString("Nul", nul); },
       {"Nul", RegType::String, nul, 0, {}}},
      {"Path",
       [](RegKey& k) { return k.setString("Path", "%TEMP%\\x", true); },
       {"Path", RegType::ExpandString, "%TEMP%\\x", 0, {}}},
      {"Zero",
       [](RegKey& k) { return k.setDWord("Zero", 0); },
       {"Zero", RegType::DWord, "", 0, {}}},
      {"Max",
       [](RegKey& k) { return k.setDWord("Max", 0xFFFFFFFFu); },
       {"Max", RegType::DWord, "", 0xFFFFFFFFu, {}}},
      {"NoItems",
       [](RegKey& k) { return k.setMultiString("NoItems", {}); },
       {"NoItems", RegType::MultiString, "", 0, {}}},
      {"Items",
       [](RegKey& k) {
         // The empty item in the middle must survive, so the count read back is three and not one.
         return k.setMultiString("Items", {"one", "", "three"});
       },
       {"Items", RegType::MultiString, "", 0, {"one", "", "three"}}},
  };
  // Besides each field, the total must equal the number of cases, which proves the rejected
  // multi-string left no value behind.
  auto check = [&](const RegKey& k) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto v = k.value(c.name);
      ASSERT_TRUE(v);
      EXPECT_EQ(v->name, c.expected.name);
      EXPECT_EQ(v->type, c.expected.type);
      EXPECT_EQ(v->text, c.expected.text);
      EXPECT_EQ(v->dword, c.expected.dword);
      EXPECT_EQ(v->multi, c.expected.multi);
    }
    EXPECT_EQ(k.values().size(), std::size(cases));
  };
  {
    auto r = openAs(false);
    auto k = make(*r, kSettings);
    for (const auto& c : cases) EXPECT_TRUE(c.write(k)) << c.name;
    // An item holding a zero byte could not be read back whole.
    EXPECT_FALSE(k.setMultiString("Bad", {nul}));
    check(k);
  }
  // The first registry and its key were destroyed at the end of the block, so these values come
  // from the file.
  auto again = openAs(false);
  auto k = again->openKey(RegRoot::CurrentUser, kSettings, kKeyRead);
  ASSERT_TRUE(k);
  check(*k);
}

// Each row gives an access mask and which of query, enumerate, set or delete and subtree deletion
// it allows. With kKeyWrite, for example, a value can be set and a subtree deleted, but nothing
// can be read.
TEST_F(RegistryTest, OperationsNeedTheRightsTheKeyWasOpenedWith) {
  struct Case {
    std::uint32_t access;
    bool query, enumerate, set, deleteTree;
  };
  const Case cases[] = {
      {kKeyRead, true, true, false, false},        {kKeyWrite, false, false, true, true},
      {kKeyQueryValue, true, false, false, false}, {kKeySetValue, false, false, true, false},
      {kKeyAllAccess, true, true, true, true},     {0, false, false, false, false},
  };
  auto r = openAs(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access);
    // The key is rebuilt with value v and subkey S for every case, so the deletions of an earlier
    // case do not affect the next one.
    auto full = make(*r, "T");
    ASSERT_TRUE(full.setString("v", "x"));
    make(*r, "T\\S");
    auto k = r->openKey(RegRoot::CurrentUser, "T", c.access);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->value("v").has_value(), c.query);
    // Without query rights values() comes back empty rather than failing, so this matches the
    // query column too.
    EXPECT_EQ(!k->values().empty(), c.query);
    EXPECT_EQ(!k->subKeyNames().empty(), c.enumerate);
    EXPECT_EQ(k->setDWord("w", 1), c.set);
    EXPECT_EQ(k->deleteValue("v"), c.set);
    EXPECT_EQ(k->deleteSubKeyTree("S"), c.deleteTree);
    // Removes the whole tree before the next case builds it again.
    ASSERT_TRUE(r->deleteKeyTree(RegRoot::CurrentUser, "T"));
  }
}

// An administrator registry seeds the machine hive. A user registry on the same file may then read
// and enumerate there, but may not write, create or delete.
TEST_F(RegistryTest, MachineHiveIsReadOnlyForUsers) {
  {
    auto admin = openAs(true);
    ASSERT_TRUE(make(*admin, kSettings, RegRoot::LocalMachine).setString("Product Version", "2.1"));
  }
  auto user = openAs(false);
  const auto lm = RegRoot::LocalMachine;
  EXPECT_FALSE(user->openKey(lm, kSettings, kKeyAllAccess));
  EXPECT_FALSE(user->openKey(lm, kSettings, kKeyWrite));
  // Creating a missing key counts as a write even when only read access is asked for.
  EXPECT_FALSE(user->openKey(lm, "Software\\New", kKeyRead, true));
  EXPECT_FALSE(user->openKey(lm, "Software", kKeyRead)->subKeyNames().empty());
  EXPECT_FALSE(user->deleteKeyTree(lm, "Software"));
  // What an installed settings reader does: full access refused, then query access only.
  auto readOnly = user->openKey(lm, kSettings, kKeyQueryValue);
  ASSERT_TRUE(readOnly);
  EXPECT_EQ(readOnly->value("Product Version")->text, "2.1");
  EXPECT_TRUE(user->openKey(lm, kSettings, kKeyRead, true));  // existing: create just opens
  // The user's own hive is theirs.
  EXPECT_TRUE(make(*user, kSettings).setString("MainForm Width", "800"));
}

// Missing keys neither open nor delete. Paths with a leading, trailing or doubled separator, or
// only a separator, are refused even when create is asked for.
TEST_F(RegistryTest, MissingKeysAndBadPathsDoNotOpen) {
  auto r = openAs(false);
  make(*r, "A\\B");
  for (const char* path : {"Nope", "A\\Nope", "A\\B\\C"}) {
    EXPECT_FALSE(r->openKey(RegRoot::CurrentUser, path, kKeyRead)) << path;
    EXPECT_FALSE(r->deleteKeyTree(RegRoot::CurrentUser, path)) << path;
  }
  for (const char* path : {"\\A", "A\\", "A\\\\B", "\\"}) {
    EXPECT_FALSE(r->openKey(RegRoot::CurrentUser, path, kKeyAllAccess, true)) << path;
  }
  EXPECT_FALSE(r->deleteKeyTree(RegRoot::CurrentUser, ""));  // a hive stays
  // The hives are apart.
  EXPECT_FALSE(r->openKey(RegRoot::LocalMachine, "A", kKeyRead));
}

// Deleting a subtree takes the whole subtree with it, values included, and leaves sibling keys in
// place.
TEST_F(RegistryTest, DeletingATreeRemovesEverythingBelow) {
  auto r = openAs(false);
  make(*r, "Top\\Sub\\Deep").setString("v", "1");
  make(*r, "Top\\Other");
  auto top = make(*r, "Top");
  // The subtree name is matched without regard to case. The second delete fails because Sub no
  // longer exists.
  EXPECT_TRUE(top.deleteSubKeyTree("SUB"));
  EXPECT_FALSE(top.deleteSubKeyTree("Sub"));
  EXPECT_EQ(top.subKeyNames(), std::vector<std::string>{"Other"});
  // A key made again at the same place starts empty.
  EXPECT_TRUE(make(*r, "Top\\Sub\\Deep").values().empty());
  // Read on a raw connection: the only value was under Deep, so zero rows in vals means the row
  // was removed, not just left without its key.
  EXPECT_EQ(RawDb(file_).text("SELECT count(*) FROM vals"), "0");
}

// A second Registry on the same file removes the key tree under a lower-case spelling. The first
// registry's open handle must then fail every operation, while still reporting its path.
TEST_F(RegistryTest, KeyDeletedByAnotherProcessFailsCleanly) {
  auto mine = openAs(false);
  auto other = openAs(false);
  auto k = make(*mine, "Gone\\Sub");
  ASSERT_TRUE(k.setString("v", "1"));
  make(*mine, "Gone\\Sub\\Child");
  ASSERT_TRUE(other->deleteKeyTree(RegRoot::CurrentUser, "gone"));

  EXPECT_FALSE(k.setString("v", "2"));
  EXPECT_FALSE(k.setDWord("d", 2));
  EXPECT_FALSE(k.value("v"));
  EXPECT_TRUE(k.values().empty());
  EXPECT_TRUE(k.subKeyNames().empty());
  EXPECT_FALSE(k.deleteValue("v"));
  EXPECT_FALSE(k.deleteSubKeyTree("Child"));
  EXPECT_EQ(k.path(), "Gone\\Sub");
  // The same path made again is another key; the old handle stays dead.
  auto fresh = make(*other, "Gone\\Sub");
  EXPECT_FALSE(k.setString("v", "3"));
  EXPECT_TRUE(fresh.values().empty());
}

// A key stays usable after its Registry object is destroyed. A moved-from key fails or returns
// empty results for every call and reports an empty path.
TEST_F(RegistryTest, KeysOutliveTheirRegistryAndMovedFromKeysFail) {
  auto r = openAs(false);
  auto k = make(*r, "Keep");
  r.reset();
  EXPECT_TRUE(k.setString("v", "1"));
  RegKey moved = std::move(k);
  EXPECT_EQ(moved.value("v")->text, "1");
  EXPECT_FALSE(k.setString("v", "2"));  // NOLINT(bugprone-use-after-move): must fail, not crash
  EXPECT_FALSE(k.value("v"));
  EXPECT_TRUE(k.subKeyNames().empty());
  EXPECT_EQ(k.path(), "");
}

// Rows are put straight into vals with type numbers and data the registry will not decode. The
// VALUES list is joined with keys, so every row lands under the key named Bad.
TEST_F(RegistryTest, RowsThatDoNotDecodeReadAsMissing) {
  {
    auto r = openAs(false);
    ASSERT_TRUE(make(*r, "Bad").setString("ok", "fine"));
  }
  {
    RawDb raw(file_);
    ASSERT_TRUE(raw.exec(
        "INSERT INTO vals(key, name, type, data) SELECT id, v.column1, v.column2, v.column3 "
        "FROM keys, (VALUES ('dwText', 4, 'abc'), ('dwNeg', 4, -1), ('dwBig', 4, 4294967296), "
        "('dwReal', 4, 1.5), ('dwBlob', 4, x'01000000'), ('strInt', 1, 5), ('strNull', 1, NULL), "
        "('expBlob', 2, x'41'), ('multiText', 7, 'a'), ('multiOpen', 7, x'610062'), "
        "('binary', 3, x'00'), ('huge', 99999999999, 'x'), ('negType', -1, 'x')) AS v "
        "WHERE keys.name = 'Bad'"));
  }
  auto r = openAs(false);
  auto k = r->openKey(RegRoot::CurrentUser, "Bad", kKeyAllAccess);
  ASSERT_TRUE(k);
  // Only the value written through the registry is listed, so rows that fail to decode are skipped
  // rather than listed with empty content.
  EXPECT_EQ(names(k->values()), std::vector<std::string>{"ok"});
  for (const char* n : {"dwText", "dwNeg", "dwBig", "dwReal", "dwBlob", "strInt", "strNull",
                        "expBlob", "multiText", "multiOpen", "binary", "huge", "negType"}) {
    EXPECT_FALSE(k->value(n)) << n;
    EXPECT_FALSE(k->hasValue(n)) << n;
  }
  // A writer replaces such a row like any other.
  EXPECT_TRUE(k->setDWord("dwText", 7));
  // The decodable row written over the bad one now reads back with its new value.
  EXPECT_EQ(k->value("dwText")->dword, 7u);
}

// Makes 200 keys, each holding a 50-byte value, so the file spans several pages. Later cases cut
// or garble it at 4096-byte boundaries, SQLite's default page size.
TEST_F(RegistryTest, FilesThatAreNotWholeRegistriesDoNotOpen) {
  {
    auto r = openAs(false);
    for (int i = 0; i < 200; ++i)
      make(*r, "K" + std::to_string(i)).setString("v", std::string(50, 'x'));
  }
  const std::string good = readFile();
  ASSERT_GT(good.size(), 8192u);
  // Overwrites n bytes starting at offset at with n copies of c, keeping the file length.
  auto garbled = [&](std::size_t at, std::size_t n, char c) {
    std::string s = good;
    s.replace(at, n, n, c);
    return s;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"text", "this is not a database at all\n"},   {"header only", good.substr(0, 100)},
      {"half", good.substr(0, good.size() / 2)},     {"bad magic", garbled(0, 16, 'X')},
      {"garbage page", garbled(4096, 4096, '\xFF')}, {"zeroed page", garbled(4096 * 2, 4096, '\0')},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // Leftover -wal and -shm files from an earlier case are removed, so SQLite cannot replay an
    // old write-ahead log over the bytes just written.
    fs::remove(file_ + "-wal");
    fs::remove(file_ + "-shm");
    writeFile(bytes);
    std::string why;
    // Opening must fail and fill why with a reason.
    EXPECT_FALSE(Registry::open(file_, true, &why));
    EXPECT_FALSE(why.empty());
    // What stands in for it works for the run, says why, and the file is never touched.
    auto standIn = Registry::openOrStandIn(file_, true);
    ASSERT_TRUE(standIn->fault());
    EXPECT_EQ(standIn->fault()->file, file_);
    EXPECT_EQ(standIn->fault()->reason, why);
    make(*standIn, kSettings).setString("v", "1");
    EXPECT_TRUE(standIn->openKey(RegRoot::CurrentUser, kSettings, kKeyRead)->hasValue("v"));
    standIn.reset();
    EXPECT_EQ(readFile(), bytes);
  }
  EXPECT_FALSE(Registry::open(dir_, false));
  EXPECT_TRUE(Registry::openOrStandIn(dir_, false)->fault());
  EXPECT_TRUE(fs::is_directory(dir_));
  // A missing parent folder is not created, so the open fails.
  EXPECT_FALSE(Registry::open(dir_ + "/missing/registry.db", false));
  // An empty file is a new database.
  fs::remove(file_);
  writeFile("");
  // SQLite treats a zero-length file as a new database, so the registry builds its schema there
  // and reports no fault.
  EXPECT_TRUE(Registry::open(file_, false));
  EXPECT_FALSE(Registry::openOrStandIn(file_, false)->fault());
}

// Another program's database is refused before anything is written to it: the journal mode
// switch would rewrite its header, the schema would add our tables to it.
TEST_F(RegistryTest, DatabasesOfAnotherProgramAreLeftByteForByte) {
  // Each case is a schema that merely resembles ours or is entirely different. None of them may be
  // opened, and none may be changed by the attempt.
  const std::pair<const char*, const char*> cases[] = {
      {"our names, other columns", "CREATE TABLE keys(x); CREATE TABLE vals(y);"},
      {"a column more", "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent, name, extra);"
                        "CREATE TABLE vals(key, name, type, data);"},
      {"only one of ours", "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent, name);"},
      {"other tables only", "CREATE TABLE songs(title, artist); INSERT INTO songs VALUES('a', 'b');"},
      {"a view only", "CREATE VIEW v AS SELECT 1;"},
  };
  for (const auto& [what, sql] : cases) {
    SCOPED_TRACE(what);
    fs::remove(file_);
    // The temporary connection closes at the end of the statement, so the file's bytes are
    // complete before they are read.
    ASSERT_TRUE(RawDb(file_).exec(sql));
    const std::string before = readFile();
    ASSERT_FALSE(before.empty());
    std::string why;
    EXPECT_FALSE(Registry::open(file_, false, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(Registry::openOrStandIn(file_, true)->fault());
    EXPECT_EQ(readFile(), before);
    // No -wal file appeared, so the registry never switched the journal mode of the foreign file.
    EXPECT_FALSE(fs::exists(file_ + "-wal"));
  }
  // Ours, made by an earlier run, still opens.
  fs::remove(file_);
  // The first open creates our schema. The second open must then accept it as its own.
  openAs(false).reset();
  EXPECT_TRUE(openAs(false));
}

// The disk fills while the program runs: writes that no longer fit fail, and what the file held
// stays whole and readable, also through a start on the full disk.
TEST(RegistryOnASmallDiskTest, AFullDiskFailsWritesAndKeepsWhatTheFileHeld) {
  // A 512 KiB memory file system. The test is skipped when the helper reports that it could not
  // mount one.
  test::SmallTmpfs disk(512 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const std::string file = disk.dir() + "/registry.db";
  const auto read = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    auto r = Registry::open(file, false);
    ASSERT_TRUE(r);
    auto key = r->openKey(RegRoot::CurrentUser, kSettings, kKeyAllAccess, true);
    // These 50 values are written before the disk fills, so all of them must survive.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(key->setString("v" + std::to_string(i), "kept"));
    // After this the disk has no space left; the removal further down shows the space is taken by
    // a file named filler.
    disk.fill();
    bool failed = false;
    // Up to 1000 writes of 4 KiB each, about 4 MB, far more than the 512 KiB disk, so one of them
    // must fail.
    for (int i = 0; i < 1000 && !failed; ++i)
      failed = !key->setString("big" + std::to_string(i), std::string(4096, 'b'));
    EXPECT_TRUE(failed);
  }
  // The bytes as they are after the registry closed on the full disk.
  const std::string held = read();
  EXPECT_GT(held.size(), 0u);
  // Opening and closing on the full disk must not change a byte of the file.
  Registry::open(file, false).reset();
  EXPECT_EQ(read(), held);

  // Freeing the space lets the file be opened normally, and every value written before the disk
  // filled must still be there.
  fs::remove(disk.dir() + "/filler");
  auto r = Registry::open(file, false);
  ASSERT_TRUE(r);
  auto key = r->openKey(RegRoot::CurrentUser, kSettings, kKeyRead);
  ASSERT_TRUE(key);
  for (int i = 0; i < 50; ++i) {
    const auto v = key->value("v" + std::to_string(i));
    ASSERT_TRUE(v) << i;
    EXPECT_EQ(v->text, "kept");
  }
}

// Four threads share one Registry. Each thread writes 50 values into its own key, reopening the
// key with create on every pass, so any lost write shows up as a shorter count.
TEST_F(RegistryTest, ThreadsShareOneRegistry) {
  auto r = openAs(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 50; ++i) {
        auto k = r->openKey(RegRoot::CurrentUser, "T" + std::to_string(t), kKeyAllAccess, true);
        if (k) k->setDWord("n" + std::to_string(i), i);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(make(*r, "T" + std::to_string(t)).values().size(), 50u);
}

TEST_F(RegistryTest, TwoProcessesWriteAtOnce) {
  constexpr int kEach = 300;
  // A process makes its own Registry and counts failed opens and writes; a failed open counts as
  // all 300 writes lost.
  auto writeMany = [this](const std::string& top) {
    auto r = Registry::open(file_, false);
    int failures = r ? 0 : kEach;
    for (int i = 0; r && i < kEach; ++i) {
      auto k =
          r->openKey(RegRoot::CurrentUser, top + "\\K" + std::to_string(i), kKeyAllAccess, true);
      if (!k || !k->setDWord("n", static_cast<std::uint32_t>(i))) ++failures;
    }
    return failures;
  };
  // A pipe holds the child back until the parent has spawned it, so both processes write at about
  // the same time.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = spawn([&] {
    char c = 0;
    // 99 reports a broken pipe. Failures are capped at 98, so the count cannot collide with 99 or
    // be truncated by the 8-bit exit status.
    if (read(go[0], &c, 1) != 1) return 99;
    return std::min(writeMany("Child"), 98);
  });
  ASSERT_GT(child, 0);
  // One byte releases the child; the parent then starts its own writes at once.
  ASSERT_EQ(write(go[1], "g", 1), 1);
  EXPECT_EQ(writeMany("Parent"), 0);
  EXPECT_EQ(exitStatus(child), 0);
  close(go[0]);
  close(go[1]);

  auto r = openAs(false);
  for (const char* top : {"Child", "Parent"}) {
    // All 300 keys of each process are present, so neither process lost writes to the other.
    EXPECT_EQ(make(*r, top).subKeyNames().size(), static_cast<std::size_t>(kEach)) << top;
  }
  // SQLite's integrity check returns the single row ok when the file is consistent.
  EXPECT_EQ(RawDb(file_).text("PRAGMA integrity_check"), "ok");
}

// A barrier that processes forked after it share.
class ProcessBarrier {
 public:
  // The barrier lives in shared anonymous memory and is marked process-shared, so children forked
  // afterwards wait on the same object. If mmap fails, barrier_ stays null and ok() reports false.
  explicit ProcessBarrier(unsigned count) {
    void* p = mmap(nullptr, sizeof(pthread_barrier_t), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    barrier_ = p == MAP_FAILED ? nullptr : static_cast<pthread_barrier_t*>(p);
    pthread_barrierattr_t attr;
    pthread_barrierattr_init(&attr);
    pthread_barrierattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (barrier_) pthread_barrier_init(barrier_, &attr, count);
    pthread_barrierattr_destroy(&attr);
  }
  // Children leave through _exit, so only the parent runs this destructor and tears the barrier
  // down.
  ~ProcessBarrier() {
    if (!barrier_) return;
    pthread_barrier_destroy(barrier_);
    munmap(barrier_, sizeof(pthread_barrier_t));
  }
  ProcessBarrier(const ProcessBarrier&) = delete;
  ProcessBarrier& operator=(const ProcessBarrier&) = delete;
  bool ok() const { return barrier_ != nullptr; }
  // Blocks until count callers have arrived. It must not be called when ok() is false.
  void wait() { pthread_barrier_wait(barrier_); }

 private:
  pthread_barrier_t* barrier_ = nullptr;
};

TEST_F(RegistryTest, ManyProcessesOpeningOneNewFileAtOnceAllSucceed) {
  // Each round is a file nobody has made yet, opened by every process at the same moment: one
  // makes it, the others meet its journal switch and its schema.
  constexpr unsigned kProcesses = 16;
  // There are 16 child processes, and the parent does not take part in the barrier. In each of the
  // 12 rounds all children open the same new file together, and the open and the first write must
  // succeed for every one of them.
  constexpr int kRounds = 12;
  ProcessBarrier start(kProcesses);
  ASSERT_TRUE(start.ok());
  std::vector<pid_t> openers;
  for (unsigned p = 0; p < kProcesses; ++p) {
    openers.push_back(spawn([&] {
      int failures = 0;
      for (int round = 0; round < kRounds; ++round) {
        start.wait();
        std::string why;
        auto r = Registry::open(dir_ + "/new" + std::to_string(round) + ".db", false, &why);
        // Failing here, or failing to write, counts as one failure for the round. The opener's
        // index is written as the value, so all 16 processes write to the same value name.
        auto k = r ? r->openKey(RegRoot::CurrentUser, kSettings, kKeyAllAccess, true) : std::nullopt;
        if (!k || !k->setDWord("opener", p)) {
          // Goes to the child's stderr, which the test output shows, so a failed round names its
          // reason.
          std::fprintf(stderr, "round %d: %s\n", round, why.c_str());
          ++failures;
        }
      }
      return failures;
    }));
    ASSERT_GT(openers.back(), 0);
  }
  for (const pid_t opener : openers) EXPECT_EQ(exitStatus(opener), 0);
  for (int round = 0; round < kRounds; ++round) {
    const std::string file = dir_ + "/new" + std::to_string(round) + ".db";
    // The file was left in WAL mode, whichever process got to switch it.
    EXPECT_EQ(RawDb(file).text("PRAGMA journal_mode"), "wal") << round;
    // However many of the 16 processes created the settings path, there must be exactly one set of
    // keys.
    EXPECT_EQ(RawDb(file).text("SELECT count(*) FROM keys"), "5") << round;  // 2 hives, 3 keys
  }
}

// A neighbour connection that writes back to back, holding the write lock most of the time.
class BusyNeighbour {
 public:
  // A background thread repeats a loop: it takes the write lock, inserts a row, holds the lock for
  // hold, commits, then waits for gap. With 10 ms held and 0.5 ms free, the lock is free about 0.5
  // / 10.5, under 5%, of the time.
  BusyNeighbour(const std::string& file, std::chrono::microseconds hold,
                std::chrono::microseconds gap)
      : db_(file) {
    db_.waitEagerly();  // so that it takes the lock back at once after a writer had it
    thread_ = std::thread([this, hold, gap] {
      while (!stop_) {
        if (db_.exec("BEGIN IMMEDIATE")) {
          // Each committed row has a new name, so no insert clashes with an earlier one.
          db_.exec("INSERT INTO keys(parent, name) VALUES(1, 'n" + std::to_string(writes_) + "')");
          std::this_thread::sleep_for(hold);
          // writes_ counts only commits that succeeded, so a test can wait until the neighbour is
          // really holding the lock.
          if (db_.exec("COMMIT")) ++writes_;
        }
        std::this_thread::sleep_for(gap);
      }
    });
  }
  // stop_ is checked once per loop, so the join may wait up to one hold plus one gap.
  ~BusyNeighbour() {
    stop_ = true;
    thread_.join();
  }
  BusyNeighbour(const BusyNeighbour&) = delete;
  BusyNeighbour& operator=(const BusyNeighbour&) = delete;
  int writes() const { return writes_; }

 private:
  // Declared before thread_, so the connection exists before the thread starts using it.
  RawDb db_;
  std::atomic<bool> stop_{false};
  std::atomic<int> writes_{0};
  std::thread thread_;
};

TEST_F(RegistryTest, AWriterFindsTheGapsOfABusyNeighbour) {
  auto r = openAs(false);
  auto k = make(*r, kSettings);
  // The lock is free a twentieth of the time, in short gaps: a writer that sleeps long between
  // tries misses them all within a second, one that tries again soon finds one within a few
  // milliseconds.
  r->setBusyLimit(std::chrono::seconds(1));
  BusyNeighbour neighbour(file_, std::chrono::milliseconds(10), std::chrono::microseconds(500));
  while (neighbour.writes() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  constexpr std::uint32_t kWrites = 30;
  int failures = 0;
  for (std::uint32_t i = 0; i < kWrites; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the neighbour takes over
    failures += k.setDWord("n" + std::to_string(i), i) ? 0 : 1;
  }
  // Every one of the 30 writes got through a gap, and all 30 values exist.
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(k.values().size(), kWrites);
}

// A raw connection holds the write lock longer than the 200 ms busy limit. Every kind of write
// then fails after at least that long, and none leaves a trace.
TEST_F(RegistryTest, AWriterBlockedPastTheLimitFailsAndWritesNothing) {
  auto r = openAs(false);
  auto k = make(*r, kSettings);
  ASSERT_TRUE(k.setString("kept", "old"));
  const auto limit = std::chrono::milliseconds(200);
  r->setBusyLimit(limit);
  RawDb holder(file_);
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  const auto start = std::chrono::steady_clock::now();
  // Must fail, and only after waiting out the limit.
  EXPECT_FALSE(k.setString("kept", "new"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  EXPECT_FALSE(k.setDWord("added", 1));
  EXPECT_FALSE(k.deleteValue("kept"));
  EXPECT_FALSE(r->openKey(RegRoot::CurrentUser, "Made\\Meanwhile", kKeyAllAccess, true));
  EXPECT_FALSE(r->deleteKeyTree(RegRoot::CurrentUser, kSettings));
  ASSERT_TRUE(holder.exec("COMMIT"));
  // Reading never waited, and nothing of the failed writes arrived.
  EXPECT_EQ(k.value("kept")->text, "old");
  EXPECT_EQ(names(k.values()), std::vector<std::string>{"kept"});
  // Creating Made\\Meanwhile would also have created Made, so Made's absence shows the failed
  // create left nothing behind.
  EXPECT_FALSE(r->openKey(RegRoot::CurrentUser, "Made", kKeyRead));
  // A lock let go within the limit is waited out.
  r->setBusyLimit(std::chrono::seconds(10));
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  // Releases the lock after 50 ms, well within the 10 s limit, so the write below waits and then
  // succeeds.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.exec("COMMIT");
  });
  EXPECT_TRUE(k.setString("kept", "new"));
  release.join();
  EXPECT_EQ(k.value("kept")->text, "new");
}

// How another program may lock the file: a write lock leaves it readable, the exclusive locking
// mode shuts every other connection out.
struct LockCase {
  // name labels the trace; take holds statements the holder connection runs in order to take its
  // lock.
  const char* name;
  std::vector<const char*> take;
};

// The third case sets the exclusive locking mode and then writes inside an exclusive transaction
// on the same connection.
const LockCase kLocks[] = {
    {"write lock", {"BEGIN IMMEDIATE"}},
    {"exclusive lock", {"BEGIN EXCLUSIVE"}},  // in WAL mode no more than a write lock
    {"exclusive locking mode", {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE",
                                "INSERT INTO keys(parent, name) VALUES(1, 'held')"}},
};

class LockedRegistryTest : public RegistryTest {
 protected:
  // The program's waits: one budget, on a clock that sleeps no real time.
  RegistryWaits budgeted() {
    // With the manual clock the registry's waits advance clock_ and do not sleep, so the tests
    // measure waited time in clock milliseconds and still run fast.
    RegistryWaits w;
    w.budget = kProgramWaitBudget;
    w.clock = &clock_;
    return w;
  }
  // The file with the user's settings, then held by another connection the way `c` says.
  std::unique_ptr<RawDb> lockedFile(const LockCase& c) {
    {
      auto r = openAs(false);
      auto k = make(*r, kSettings);
      EXPECT_TRUE(k.setString("MainForm Width", "800"));
      EXPECT_TRUE(k.setString("Notify Check Days", "90"));
    }
    auto holder = std::make_unique<RawDb>(file_);
    for (const char* sql : c.take) EXPECT_TRUE(holder->exec(sql)) << sql;
    return holder;
  }
  ManualClock clock_;
};

TEST_F(LockedRegistryTest, EveryWriteWaitsOneBudgetInAllAndTheLogNamesWhatWasLost) {
  // The exclusive locking mode cannot be had while the registry has the file open.
  for (const LockCase& c : {kLocks[0], kLocks[1]}) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new file with no leftover log or shared-memory file.
    fs::remove(file_);
    fs::remove(file_ + "-wal");
    fs::remove(file_ + "-shm");
    auto r = openAs(false);
    r->setWaits(budgeted());
    auto k = make(*r, kSettings);
    ASSERT_TRUE(k.setString("kept", "old"));
    RawDb holder(file_);
    for (const char* sql : c.take) ASSERT_TRUE(holder.exec(sql)) << sql;

    // Both clocks are read: the manual one must show a full budget, while real time must stay
    // short.
    const auto before = clock_.nowMs();
    const auto realStart = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    // What the end of a session writes, and more: the waits of all of it share one budget.
    // Each value as the settings store writes it: its key opened (a read) before the write.
    for (const char* name : {"MainForm Width", "MainForm Height", "MainForm Top", "MainForm Left",
                             "MainForm WindowState"}) {
      // Opening with create succeeds because the key exists and only has to be read; the write
      // after it then fails.
      auto key = r->openKey(RegRoot::CurrentUser, kSettings, kKeyAllAccess, true);
      ASSERT_TRUE(key) << name;
      EXPECT_FALSE(key->setString(name, "1")) << name;
    }
    EXPECT_FALSE(k.deleteValue("kept"));
    EXPECT_FALSE(r->openKey(RegRoot::CurrentUser, "Made\\Meanwhile", kKeyAllAccess, true));
    EXPECT_FALSE(r->deleteKeyTree(RegRoot::CurrentUser, kSettings));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Eight writes fail in all: five values, one deletion, one create and one tree deletion.
    // Together they wait one budget plus at most 10 ms, not eight budgets.
    const auto waited = clock_.nowMs() - before;
    EXPECT_GE(waited, kProgramWaitBudget.count());
    EXPECT_LE(waited, kProgramWaitBudget.count() + 10);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
    // The log must name the full path of a value that was not written.
    EXPECT_NE(log.find("is locked by another program: value " + std::string(kSettings) +
                       "\\MainForm Left not written"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("key Made\\Meanwhile not written"), std::string::npos) << log;
    // A key that is there opens without writing.
    EXPECT_TRUE(r->openKey(RegRoot::CurrentUser, kSettings, kKeyAllAccess, true));

    // Once the lock is gone the next write goes through, and the budget is whole again.
    ASSERT_TRUE(holder.exec("ROLLBACK"));
    EXPECT_TRUE(k.setString("MainForm Width", "640"));
    // The lock is taken again. A single failing write must wait a whole budget, so the budget was
    // reset by the success in between.
    ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
    const auto again = clock_.nowMs();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(k.setString("MainForm Width", "1"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_GE(clock_.nowMs() - again, kProgramWaitBudget.count());
    ASSERT_TRUE(holder.exec("ROLLBACK"));
    // 640 from the write made between the two locks, while kept still holds its first value.
    EXPECT_EQ(k.value("MainForm Width")->text, "640");
    EXPECT_EQ(k.value("kept")->text, "old");
  }
}

// Under a plain write lock the file opens and reads without the manual clock advancing at all.
TEST_F(LockedRegistryTest, AFileUnderAWriteLockOpensAtOnceForReading) {
  auto holder = lockedFile(kLocks[0]);
  auto r = Registry::open(file_, false, nullptr, budgeted());
  ASSERT_TRUE(r);
  EXPECT_EQ(clock_.nowMs(), 0) << "nothing waited";
  auto k = r->openKey(RegRoot::CurrentUser, kSettings, kKeyAllAccess, true);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->value("MainForm Width")->text, "800");
}

TEST_F(LockedRegistryTest, AStandInForALockedFileJoinsItOnceTheLockIsGone) {
  auto holder = lockedFile(kLocks[2]);
  auto r = Registry::openOrStandIn(file_, false, budgeted());
  ASSERT_TRUE(r->fault());
  EXPECT_TRUE(r->fault()->locked) << r->fault()->reason;
  EXPECT_LE(clock_.nowMs(), kProgramWaitBudget.count() + 50);
  // The run goes on in memory: defaults written back over what it could not read, and a binding.
  {
    auto k = make(*r, kSettings);
    EXPECT_TRUE(k.setString("MainForm Width", "520", false, RegWrite::Default));
    EXPECT_TRUE(k.setString("Notify Device Detect", "1", false, RegWrite::Default));
    // One part of this key path contains & characters; it is still a single key name.
    auto bound = make(*r, std::string(kSettings) + "\\Auto-Connect\\IP_1&MAC_2&Vid_3&Pid_4&SNo_5");
    EXPECT_TRUE(bound.setString("PrinterEnable", "1"));
    EXPECT_TRUE(bound.setMultiString("List", {"a", "b"}));
    EXPECT_TRUE(bound.setDWord("Count", 7));
  }
  // While the lock lasts reattach fails and the fault stays.
  EXPECT_FALSE(r->reattach()) << "still locked";
  EXPECT_TRUE(r->fault());

  // The rollback ends the transaction, and the reset closes the holder's connection, releasing the
  // file.
  ASSERT_TRUE(holder->exec("ROLLBACK"));
  holder.reset();
  // Joining succeeds once. After that the fault is cleared and a second call returns false.
  EXPECT_TRUE(r->reattach());
  EXPECT_FALSE(r->fault());
  EXPECT_FALSE(r->reattach()) << "once";

  // The file serves from now on: the user's values kept, the run's new ones added.
  auto k = r->openKey(RegRoot::CurrentUser, kSettings, kKeyRead);
  ASSERT_TRUE(k);
  // The file's 800 wins over the default 520 the run wrote; values only the run had, such as
  // Notify Device Detect, are added.
  EXPECT_EQ(k->value("MainForm Width")->text, "800");
  EXPECT_EQ(k->value("Notify Check Days")->text, "90");
  EXPECT_EQ(k->value("Notify Device Detect")->text, "1");
  EXPECT_TRUE(make(*r, kSettings).setString("After", "yes"));
  // A separate registry reads the file directly, confirming that the run's keys and values reached
  // the disk.
  auto file = Registry::open(file_, false);
  auto bound = file->openKey(RegRoot::CurrentUser,
                             std::string(kSettings) + "\\Auto-Connect\\IP_1&MAC_2&Vid_3&Pid_4&SNo_5", kKeyRead);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->value("PrinterEnable")->text, "1");
  EXPECT_EQ(bound->value("List")->multi, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(bound->value("Count")->dword, 7u);
  EXPECT_EQ(file->openKey(RegRoot::CurrentUser, kSettings, kKeyRead)->value("After")->text, "yes");
}

// While the file was locked the user changed what the file holds: those changes are the run's to
// keep. Defaults written back over what could not be read are not: the file's values win there.
TEST_F(LockedRegistryTest, TheRunsOwnChangesWinOverTheFileWhenItJoinsAndItsDefaultsDoNot) {
  {
    auto r = openAs(false);
    auto k = make(*r, kSettings);
    EXPECT_TRUE(k.setString("Removed", "file"));
    EXPECT_TRUE(k.setDWord("Count", 1));
  }
  // lockedFile adds MainForm Width 800 and Notify Check Days 90 to Removed and Count.
  auto holder = lockedFile(kLocks[2]);
  auto r = Registry::openOrStandIn(file_, false, budgeted());
  ASSERT_TRUE(r->fault() && r->fault()->locked);
  {
    auto k = make(*r, kSettings);
    // At start: defaults for every value read as missing.
    EXPECT_TRUE(k.setString("MainForm Width", "520", false, RegWrite::Default));
    EXPECT_TRUE(k.setString("Notify Check Days", "60", false, RegWrite::Default));
    EXPECT_TRUE(k.setString("Fresh", "default", false, RegWrite::Default));
    // Then the user's own choices: a default changed, values set and one removed.
    EXPECT_TRUE(k.setString("Notify Check Days", "120"));
    EXPECT_TRUE(k.setDWord("Count", 2));
    EXPECT_TRUE(k.setString("Removed", "run"));
    EXPECT_TRUE(k.deleteValue("REMOVED"));  // names compare without regard to case
  }
  ASSERT_TRUE(holder->exec("ROLLBACK"));
  holder.reset();
  ASSERT_TRUE(r->reattach());

  auto file = Registry::open(file_, false);
  auto k = file->openKey(RegRoot::CurrentUser, kSettings, kKeyRead);
  ASSERT_TRUE(k);
  // The outcomes after joining: Width keeps the file's 800 over the default 520. Check Days takes
  // the user's 120 over the file's 90. Fresh exists only as a default, so it is added. Count takes
  // the run's 2, and Removed is gone because the run deleted it.
  EXPECT_EQ(k->value("MainForm Width")->text, "800") << "the stored value, not the default";
  EXPECT_EQ(k->value("Notify Check Days")->text, "120") << "the user's change";
  EXPECT_EQ(k->value("Fresh")->text, "default");
  EXPECT_EQ(k->value("Count")->dword, 2u);
  EXPECT_FALSE(k->hasValue("Removed"));
}

TEST_F(LockedRegistryTest, AStandInForADamagedFileNeverTouchesIt) {
  // A 216-byte file: SQLite's 16-byte header string, its zero byte included, followed by 200
  // filler bytes. It looks like a database but cannot be read as one.
  writeFile(std::string("SQLite format 3") + std::string(1, '\0') + std::string(200, 'x'));
  const std::string bytes = readFile();
  auto r = Registry::openOrStandIn(file_, false, budgeted());
  ASSERT_TRUE(r->fault());
  // The fault is damage, not a lock, so reattach never tries again and the bytes stay as they
  // were.
  EXPECT_FALSE(r->fault()->locked);
  EXPECT_FALSE(r->reattach());
  EXPECT_EQ(readFile(), bytes);
}

// A child writes keys in a loop and is killed partway through. Every key it reported before dying
// must be in the file and intact.
TEST_F(RegistryTest, AWriterKilledMidWriteLeavesTheFileWhole) {
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = spawn([&] {
    // The child keeps only the write end of the pipe.
    close(done[0]);
    auto r = Registry::open(file_, false);
    if (!r) return 1;
    const std::vector<std::string> bulk(64, std::string(100, 'b'));
    for (std::uint32_t i = 0;; ++i) {
      auto k = r->openKey(RegRoot::CurrentUser, "Loop\\K" + std::to_string(i), kKeyAllAccess, true);
      if (!k || !k->setDWord("n", i) || !k->setMultiString("bulk", bulk)) return 2;
      // Every tenth key (i ending in 9) is deleted again right after it is written, so deletions
      // are also interrupted by the kill.
      if (i % 10 == 9 && !r->deleteKeyTree(RegRoot::CurrentUser, "Loop\\K" + std::to_string(i))) {
        return 3;
      }
      // A key number is reported only after all of its writes have returned, so a reported number
      // means committed writes.
      if (write(done[1], &i, sizeof i) != sizeof i) return 4;
    }
  });
  ASSERT_GT(child, 0);
  // With the parent's write end closed, reads hit end-of-file once the child is dead, which ends
  // the drain loop.
  close(done[1]);
  std::uint32_t last = 0;
  bool any = false;
  // Reads at least once, and until the child reports key 300 or later.
  while (!any || last < 300) {
    ASSERT_EQ(read(done[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
    any = true;
  }
  kill(child, SIGKILL);
  // Killed by SIGKILL, as exitStatus reports it: 128 + 9 = 137.
  EXPECT_EQ(exitStatus(child), 128 + SIGKILL);
  // Whatever the child reported before it died was committed.
  while (read(done[0], &last, sizeof last) == sizeof last) {
  }
  close(done[0]);

  // The file passes SQLite's integrity check despite the kill.
  EXPECT_EQ(RawDb(file_).text("PRAGMA integrity_check"), "ok");
  auto r = openAs(false);
  ASSERT_TRUE(r);
  for (std::uint32_t i = 0; i <= last; ++i) {
    auto k = r->openKey(RegRoot::CurrentUser, "Loop\\K" + std::to_string(i), kKeyRead);
    // Keys whose number ends in 9 were deleted before they were reported, so they must be absent.
    if (i % 10 == 9) {
      EXPECT_FALSE(k) << i;
      continue;
    }
    ASSERT_TRUE(k) << i;
    ASSERT_TRUE(k->value("n")) << i;
    EXPECT_EQ(k->value("n")->dword, i);
    // All 64 items of the multi-string arrived, so no value was left half written.
    EXPECT_EQ(k->value("bulk")->multi.size(), 64u) << i;
  }
}

// The process-wide registry caches itself, so each of these runs in a child of its own.
class DefaultRegistryTest : public RegistryTest {
 protected:
  // Runs `body` in a child with the simulated host's folder set; stderr goes to stderrFile().
  int inChild(const std::string& simDir, const char* admin, const std::function<int()>& body) {
    // The environment is changed only in the child, so neither the parent nor later tests see it.
    // The host name fixes which file the default registry uses.
    const pid_t pid = spawn([&] {
      setenv("TARVEX_SIM_DIR", simDir.c_str(), 1);
      setenv("TARVEX_HOST", "PC-ONE", 1);
      if (admin)
        setenv("TARVEX_ADMIN", admin, 1);
      else
        unsetenv("TARVEX_ADMIN");
      // Everything the child writes to stderr goes to the file, for the parent to read afterwards.
      if (!freopen(stderrFile().c_str(), "w", stderr)) return 90;
      const int result = body();
      std::fflush(stderr);  // the child ends with _exit, which flushes nothing
      return result;
    });
    // The body's result, or 128 plus the signal if the child was killed.
    return exitStatus(pid);
  }
  std::string stderrFile() const { return dir_ + "/stderr.txt"; }
  std::string stderrText() const {
    std::ifstream in(stderrFile());
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(DefaultRegistryTest, OpensTheHostsFileAndHonoursInstalledOnes) {
  const int status = inChild(dir_ + "/sim", nullptr, [] {
    // :memory: is SQLite's name for a database with no file.
    auto mine = Registry::open(":memory:", false);
    setRegistry(mine.get());
    if (&registry() != mine.get()) return 1;
    // Passing null drops the override, so registry() opens the host's file under the simulation
    // folder.
    setRegistry(nullptr);
    if (&registry() == mine.get()) return 2;
    // Without the administrator variable the default registry may not create keys in the machine
    // hive.
    if (registry().openKey(RegRoot::LocalMachine, "Software", kKeyAllAccess, true)) return 3;
    auto k = registry().openKey(RegRoot::CurrentUser, kSettings, kKeyAllAccess, true);
    return k && k->setString("MainForm Width", "640") ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  // Nothing went to stderr, so opening the host's file gave no warning.
  EXPECT_EQ(stderrText(), "");
  // The file is under hosts/<host name>/ in the simulation folder; the parent opens it to check
  // the child's write.
  auto r = Registry::open(dir_ + "/sim/hosts/PC-ONE/registry.db", false);
  ASSERT_TRUE(r);
  auto k = r->openKey(RegRoot::CurrentUser, kSettings, kKeyRead);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->value("MainForm Width")->text, "640");
}

TEST_F(DefaultRegistryTest, AdministratorOnlyWhenAskedFor) {
  for (const char* admin : {"1", "0", "yes"}) {
    SCOPED_TRACE(admin);
    const int status = inChild(dir_ + "/sim", admin, [] {
      return registry().openKey(RegRoot::LocalMachine, "Software", kKeyAllAccess, true) ? 1 : 0;
    });
    // Only the exact text 1 grants administrator rights; 0 and yes do not.
    EXPECT_EQ(status, std::string_view(admin) == "1" ? 1 : 0);
  }
}

TEST_F(DefaultRegistryTest, FallsBackToMemoryAndSaysSoOnce) {
  // The simulation folder would sit under a plain file, so the host's database cannot be created
  // there.
  writeFile("a plain file where the host's folder should be");
  const int status = inChild(file_ + "/sim", nullptr, [] {
    for (int i = 0; i < 2; ++i) {
      auto k = registry().openKey(RegRoot::CurrentUser, kSettings, kKeyAllAccess, true);
      if (!k || !k->setString("v", "1")) return 1;
    }
    // Both writes succeeded in memory, and the value can be read back within the same run.
    return registry().openKey(RegRoot::CurrentUser, kSettings, kKeyRead)->hasValue("v") ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  const std::string err = stderrText();
  // The message names the file that could not be opened, followed by its reason in parentheses.
  EXPECT_NE(err.find("cannot open the registry " + file_ + "/sim/hosts/PC-ONE/registry.db ("),
            std::string::npos)
      << err;
  // A single line although the registry was used three times, so the fallback is reported only
  // once.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace

// Whole-file reads stop at their bound, whatever the file says of its own size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "ScanFixtures.h"
#include "scanning/BoundedRead.h"
#include "scanning/FileClaims.h"
#include "scanning/PictureFiles.h"

using namespace scantest;

namespace {

struct Fd {
  int fd;
  explicit Fd(const std::string& path, int flags = O_RDONLY) : fd(::open(path.c_str(), flags | O_CLOEXEC)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A file of `size` bytes that holds `start` first and nothing else (a hole where the file system
// keeps them).
void makeSparse(const std::string& path, const std::vector<std::uint8_t>& start, off_t size) {
  writeAll(path, start);
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

}  // namespace

TEST(BoundedRead, StopsAtTheBound) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t limit;
    bool read;
  };
  const Case cases[] = {
      {"empty", 0, 16, true},
      {"below", 10, 16, true},
      {"exactly the bound", 16, 16, true},
      {"one byte past", 17, 16, false},
      {"past many chunks", (std::size_t{3} << 20) + 1, std::size_t{3} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.file("f");
    std::vector<std::uint8_t> bytes(c.size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    writeAll(file, bytes);
    Fd in(file);
    ASSERT_GE(in.fd, 0);
    ::lseek(in.fd, 5, SEEK_SET);
    errno = 0;
    const auto got = scanning::ReadFileAtMost(in.fd, c.limit);
    EXPECT_EQ(got.has_value(), c.read);
    if (got) EXPECT_EQ(*got, bytes);
    else EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(::lseek(in.fd, 0, SEEK_CUR), 5) << "the caller's offset moved";
  }
}

// A file whose length says nothing of what it holds (here: a system file of length 0 that yields
// megabytes as it is read, as a file that grows while read does) is bounded by what is read, not
// by its length; the same file under a bound it fits is read whole.
TEST(BoundedRead, ContentPastItsLengthIsRefused) {
  Fd in("/proc/kallsyms");
  if (in.fd < 0) GTEST_SKIP() << "no kallsyms";
  struct stat st {};
  ASSERT_EQ(::fstat(in.fd, &st), 0);
  ASSERT_EQ(st.st_size, 0);
  errno = 0;
  EXPECT_FALSE(scanning::ReadFileAtMost(in.fd, 100000));
  EXPECT_EQ(errno, EFBIG);
  const auto whole = scanning::ReadFileAtMost(in.fd, std::size_t{256} << 20);
  ASSERT_TRUE(whole);
  EXPECT_GT(whole->size(), 100000u);
}

// A huge sparse picture is refused at once, with nothing allocated for it, by every loader.
TEST(BoundedRead, HugeSparsePicturesRefusedQuickly) {
  ScratchDir dir;
  const auto dib = makeDib({64, 32, 24});
  const std::string bmp = dir.file("page.bmp");
  ASSERT_EQ(scanning::WriteDibToFile(dib.data(), dib.size(), bmp), 0);
  const std::string huge = dir.file("huge.bmp");
  makeSparse(huge, readAll(bmp), off_t{2} << 40);
  const auto started = std::chrono::steady_clock::now();
  errno = 0;
  EXPECT_FALSE(scanning::BmpPicture::Load(huge));
  EXPECT_EQ(errno, EFBIG);
  {
    Fd in(huge);
    EXPECT_FALSE(scanning::BmpPicture::Load(in.fd));
  }
  EXPECT_FALSE(scanning::ReadRegularFile(huge));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // One byte past the bound, as a file that grew: refused too; the page itself reads.
  makeSparse(huge, readAll(bmp), static_cast<off_t>(scanning::kMaxPictureFileBytes) + 1);
  EXPECT_FALSE(scanning::BmpPicture::Load(huge));
  Fd page(bmp);
  const auto read = scanning::BmpPicture::Load(page.fd);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width(), 64);
}

// The descriptor versions read the open file, not whatever has its name now.
TEST(BoundedRead, DescriptorReadsTheFileOpened) {
  ScratchDir dir;
  const auto dib = makeDib({20, 10, 8});
  const std::string bmp = dir.file("page.bmp");
  ASSERT_EQ(scanning::WriteDibToFile(dib.data(), dib.size(), bmp), 0);
  ASSERT_TRUE(scanning::WriteBmpResolution(bmp, 300));
  Fd in(bmp);
  ASSERT_GE(in.fd, 0);
  ASSERT_EQ(::unlink(bmp.c_str()), 0);
  writeAll(bmp, {'B', 'M', 0, 0});
  const auto read = scanning::BmpPicture::Load(in.fd);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width(), 20);
  EXPECT_EQ(scanning::ReadBmpResolution(in.fd), 300);
  EXPECT_EQ(scanning::ReadBmpResolution(bmp), 0);
}

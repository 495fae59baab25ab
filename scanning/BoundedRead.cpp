#include "scanning/BoundedRead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace scanning {

std::optional<std::vector<std::uint8_t>> ReadFileAtMost(int fd, std::size_t limit) {
  // The length only refuses early (a huge sparse file costs nothing) and sizes the first buffer,
  // never past the bound; what is read decides.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto claimed = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (claimed > limit) {
    errno = EFBIG;
    return std::nullopt;
  }
  constexpr std::size_t kFirstRead = std::size_t{1} << 16;
  std::vector<std::uint8_t> bytes;
  try {
    // One byte past the bound tells a file that holds more: the buffer never grows beyond it.
    bytes.resize(std::min<std::size_t>(limit, std::max<std::size_t>(claimed, kFirstRead)) + 1);
    std::size_t have = 0;
    for (;;) {
      const ssize_t got = ::pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::nullopt;
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
      if (have > limit) {
        errno = EFBIG;
        return std::nullopt;
      }
      if (have == bytes.size()) bytes.resize(std::min(limit + 1, 2 * bytes.size()));  // it grew
    }
    bytes.resize(have);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return std::nullopt;
  }
  return bytes;
}

}  // namespace scanning

#include "scanning/BoundedRead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace scanning {

std::optional<std::vector<std::uint8_t>> ReadFileAtMost(int fd, std::size_t limit) {
  // The length only refuses early (a huge sparse file costs nothing); what is read decides.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) {
    errno = EFBIG;
    return std::nullopt;
  }
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<std::uint8_t> bytes;
  // One byte past the bound tells a file that holds more.
  while (bytes.size() <= limit) {
    const std::size_t want = std::min(kChunk, limit + 1 - bytes.size());
    const std::size_t have = bytes.size();
    // Grown by doubling as bytes arrive, never past the bound's own byte.
    if (have + want > bytes.capacity()) bytes.reserve(std::min(limit + 1, std::max(have + want, 2 * bytes.capacity())));
    bytes.resize(have + want);
    const ssize_t got = ::pread(fd, bytes.data() + have, want, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) {
      bytes.resize(have);
      continue;
    }
    if (got < 0) return std::nullopt;
    bytes.resize(have + static_cast<std::size_t>(got));
    if (got == 0) {
      bytes.shrink_to_fit();
      return bytes;
    }
  }
  errno = EFBIG;
  return std::nullopt;
}

}  // namespace scanning

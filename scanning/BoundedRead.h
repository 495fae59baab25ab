#pragma once
// Every whole file the scanning code reads is read here, bounded by what the program can show or
// save: a file's own claim of its size (its length, a header) never decides what is allocated, and
// a file larger than the bound, or one that grows past it while read, is refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace scanning {

// The largest picture file read back: a colour page at 600 dpi on the largest paper a scanner
// takes, with room (an A3 page at 32 bits is 280 MB); also past every picture the preview shows.
inline constexpr std::size_t kMaxPictureFileBytes = std::size_t{512} << 20;

// The bytes of the open file `fd` from its start (its offset is left as it was), at most `limit`
// of them. nullopt with errno set: EFBIG when the file holds more than `limit` bytes or grows past
// them while read, else the read's own error. The descriptor stays the caller's.
std::optional<std::vector<std::uint8_t>> ReadFileAtMost(int fd, std::size_t limit);

}  // namespace scanning

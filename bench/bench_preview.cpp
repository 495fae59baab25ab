// What a preview of a huge line-art page costs: a 30000 x 30000 1-bit bitmap file decoded into
// the reduced picture the window shows. Run build/bin/bench_preview by hand.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "scanning/PictureImage.h"

namespace {

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> lineArt(int side) {
  // Rows are padded to 4 bytes: 30000 pixels give 938 words, i.e. 3752 bytes per row.
  const std::uint32_t row = ((static_cast<std::uint32_t>(side) + 31) / 32) * 4;
  // A 14-byte file header, a 40-byte info header and two 4-byte palette entries.
  const std::uint32_t offset = 14 + 40 + 8;
  std::vector<std::uint8_t> b(offset + static_cast<std::size_t>(row) * side);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<std::uint32_t>(b.size()));
  put32(b, 10, offset);
  put32(b, 14, 40);
  put32(b, 18, static_cast<std::uint32_t>(side));
  put32(b, 22, static_cast<std::uint32_t>(side));
  // One plane, at 1 bit per pixel.
  b[26] = 1;
  b[28] = 1;
  put32(b, 34, row * static_cast<std::uint32_t>(side));
  // Two palette entries; entry 0, at offset 54, stays zero, i.e. black.
  put32(b, 46, 2);
  put32(b, 58, 0x00FFFFFF);  // index 1 white
  // The pixel bytes vary with their position, so the rows are not uniform.
  for (std::size_t i = offset; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  return b;
}

}  // namespace

int main() {
  const auto bytes = lineArt(30000);
  char name[] = "/tmp/bench-preview-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
  ::unlink(name);
  // Three runs show how the time varies between repeats.
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    scanning::PictureFacts facts;
    const QImage image = scanning::LoadPictureImage(fd, &facts);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("30000x30000 1-bit preview: %dx%d in %lld ms\n", image.width(), image.height(),
                static_cast<long long>(ms.count()));
  }
  ::close(fd);
}

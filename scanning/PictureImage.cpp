#include "scanning/PictureImage.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <cstdio>
#include <memory>
#include <vector>

#include "scanning/BoundedRead.h"
#include "scanning/FileClaims.h"

namespace scanning {
namespace {

// The smallest whole reduction that brings the picture within kMaxPicturePixels.
int reductionFor(long long width, long long height) {
  int k = 1;
  while (((width + k - 1) / k) * ((height + k - 1) / k) > kMaxPicturePixels) ++k;
  return k;
}

QImage imageOf(const BmpPicture& bmp) {
  const PixelRows rows = bmp.rows();
  QImage image(rows.width, rows.height, bmp.grey() ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
  if (image.isNull()) return image;  // no memory for it
  if (bmp.grey()) {
    for (int y = 0; y < rows.height; ++y) rows.row(y, image.scanLine(y));
    return image;
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(rows.width) * 3);
  for (int y = 0; y < rows.height; ++y) {
    rows.row(y, rgb.data());
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < rows.width; ++x) out[x] = qRgb(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
  }
  return image;
}

// Adds each run of k pixels of a row into its block's sums (the last run may be shorter).
void addBlocks(const std::uint8_t* in, int width, int k, std::size_t channels, std::uint32_t* sums) {
  if (channels == 1) {  // grey pages, line art among them: the common large page
    for (int x = 0; x < width; ++sums) {
      std::uint32_t total = 0;
      for (const int end = std::min(width, x + k); x < end; ++x) total += in[x];
      *sums += total;
    }
    return;
  }
  for (int x = 0; x < width; sums += channels) {
    for (const int end = std::min(width, x + k); x < end; ++x)
      for (std::size_t c = 0; c < channels; ++c) sums[c] += *in++;
  }
}

// Each k x k block of the picture averaged into one pixel, so that the thin lines of a page stay.
QImage reducedImageOf(const BmpPicture& bmp, int k) {
  const PixelRows rows = bmp.rows();
  const int width = (rows.width + k - 1) / k;
  const int height = (rows.height + k - 1) / k;
  const auto channels = static_cast<std::size_t>(rows.channels);
  QImage image(width, height, channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
  if (image.isNull()) return image;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rows.width) * channels);
  std::vector<std::uint32_t> sum(static_cast<std::size_t>(width) * channels);
  for (int oy = 0; oy < height; ++oy) {
    std::fill(sum.begin(), sum.end(), 0u);
    const int lastRow = std::min(rows.height, (oy + 1) * k);
    for (int y = oy * k; y < lastRow; ++y) {
      rows.row(y, row.data());
      addBlocks(row.data(), rows.width, k, channels, sum.data());
    }
    std::uint8_t* line = image.scanLine(oy);
    for (int ox = 0; ox < width; ++ox) {
      const auto count = static_cast<std::uint32_t>(std::min(k, rows.width - ox * k) * (lastRow - oy * k));
      const std::uint32_t* total = &sum[static_cast<std::size_t>(ox) * channels];
      if (channels == 1) line[ox] = static_cast<std::uint8_t>(total[0] / count);
      else reinterpret_cast<QRgb*>(line)[ox] = qRgb(static_cast<int>(total[0] / count), static_cast<int>(total[1] / count),
                                                   static_cast<int>(total[2] / count));
    }
  }
  return image;
}

// Line art, the one kind of page large enough to need a strong reduction: each block's pixels of
// index 1 counted straight from the file's packed bits, by table, rather than a byte per pixel
// averaged. The same averages as reducedImageOf's.
QImage reducedLineArtOf(const BmpPicture& bmp, int k) {
  const int w = bmp.width(), h = bmp.height();
  const int width = (w + k - 1) / k, height = (h + k - 1) / k;
  QImage image(width, height, QImage::Format_Grayscale8);
  if (image.isNull()) return image;
  // leading[b][r]: the pixels of index 1 among the first r of byte b (the first in its top bit).
  std::array<std::array<std::uint8_t, 9>, 256> leading{};
  for (int b = 0; b < 256; ++b)
    for (int r = 1; r <= 8; ++r) leading[b][r] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(b) >> (8 - r)));
  const std::uint32_t grey0 = bmp.paletteEntry(0) & 0xFF, grey1 = bmp.paletteEntry(1) & 0xFF;
  auto average = [&](std::uint32_t ones, std::uint32_t count) {
    return static_cast<std::uint8_t>((ones * grey1 + (count - ones) * grey0) / count);
  };
  const auto whole = static_cast<std::uint32_t>(k * k);
  std::vector<std::uint8_t> wholeBlock(whole + 1);  // a whole block's grey by its count, without a division each
  for (std::uint32_t ones = 0; ones <= whole; ++ones) wholeBlock[ones] = average(ones, whole);

  const std::size_t rowBytes = bmp.layout().rowBytes;
  std::vector<std::uint32_t> before(rowBytes + 1);  // pixels of index 1 before each byte of a row
  std::vector<std::uint32_t> ones(static_cast<std::size_t>(width));
  for (int oy = 0; oy < height; ++oy) {
    std::fill(ones.begin(), ones.end(), 0u);
    const int lastRow = std::min(h, (oy + 1) * k);
    for (int y = oy * k; y < lastRow; ++y) {
      const std::uint8_t* bits = bmp.packedRow(y);
      for (std::size_t i = 0; i < rowBytes; ++i)
        before[i + 1] = before[i] + leading[bits[i]][8];
      auto upTo = [&](int x) {  // pixels of index 1 before pixel x
        const auto at = static_cast<std::size_t>(x) / 8;
        const int r = x % 8;
        return before[at] + (r ? leading[bits[at]][r] : 0u);  // no byte read past the row at r == 0
      };
      std::uint32_t start = 0;
      for (int ox = 0; ox < width; ++ox) {
        const std::uint32_t end = upTo(std::min(w, (ox + 1) * k));
        ones[static_cast<std::size_t>(ox)] += end - start;
        start = end;
      }
    }
    std::uint8_t* line = image.scanLine(oy);
    const int rowsIn = lastRow - oy * k;
    for (int ox = 0; ox < width; ++ox) {
      const auto count = static_cast<std::uint32_t>(std::min(k, w - ox * k) * rowsIn);
      const std::uint32_t one = ones[static_cast<std::size_t>(ox)];
      line[ox] = count == whole ? wholeBlock[one] : average(one, count);
    }
  }
  return image;
}

QImage loadJpeg(int fd, PictureFacts& facts) {
  const auto bytes = ReadFileAtMost(fd, kMaxPictureFileBytes);
  if (!bytes) return QImage();
  // The picture's own size first (nothing decoded), then the smallest reduction libjpeg makes
  // that fits.
  int width = 0, height = 0;
  DecodeJpeg(bytes->data(), bytes->size(), 1, JpegPixels::GreyOrRgb32, std::numeric_limits<long long>::max(),
             [&](int w, int h, bool) {
               width = w;
               height = h;
               return JpegRows{};
             });
  if (width <= 0 || height <= 0) return QImage();
  int scale = 1;
  while (scale < 8 && reductionFor(width, height) > scale) scale *= 2;
  QImage image;
  const bool ok = DecodeJpeg(bytes->data(), bytes->size(), scale, JpegPixels::GreyOrRgb32, kMaxPicturePixels,
                             [&image](int w, int h, bool grey) {
                               image = QImage(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
                               return JpegRows{image.isNull() ? nullptr : image.bits(),
                                               static_cast<std::size_t>(image.bytesPerLine())};
                             });
  if (!ok) return QImage();
  facts = {image.format() == QImage::Format_Grayscale8 ? 8 : 24, width, height, scale > 1};
  return image;
}

QImage loadBmp(int fd, PictureFacts& facts) {
  const auto bmp = BmpPicture::Load(fd);
  if (!bmp) return QImage();
  const int k = reductionFor(bmp->width(), bmp->height());
  const bool lineArt = bmp->layout().bitCount == 1 && bmp->grey();
  QImage image = k == 1 ? imageOf(*bmp) : lineArt ? reducedLineArtOf(*bmp, k) : reducedImageOf(*bmp, k);
  if (!image.isNull()) facts = {bmp->layout().bitCount, bmp->width(), bmp->height(), k > 1};
  return image;
}

}  // namespace

QImage LoadPictureImage(int fd, PictureFacts* facts) {
  unsigned char magic[2] = {0, 0};
  const bool two = ::pread(fd, magic, 2, 0) == 2;
  PictureFacts found;
  QImage image;
  if (two && magic[0] == 'B' && magic[1] == 'M') image = loadBmp(fd, found);
  else if (two && magic[0] == 0xFF && magic[1] == 0xD8) image = loadJpeg(fd, found);
  if (facts) *facts = image.isNull() ? PictureFacts{} : found;
  return image;
}

QImage LoadPictureImage(const std::string& file, PictureFacts* facts) {
  const ReadFile in = OpenPageForReading(file);
  if (!in) {
    if (facts) *facts = {};
    return QImage();
  }
  return LoadPictureImage(::fileno(in.get()), facts);
}

PixelRows RowsOf(const QImage& source) {
  const bool grey = source.isGrayscale();
  // Pictures this program loaded are RGB32 or Grayscale8 already: these are shallow copies.
  const QImage image = source.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
  PixelRows rows;
  rows.width = image.width();
  rows.height = image.height();
  rows.channels = grey ? 1 : 3;
  if (grey) {
    rows.row = [image](int y, std::uint8_t* out) {
      std::copy_n(image.constScanLine(y), image.width(), out);
    };
  } else {
    rows.row = [image](int y, std::uint8_t* out) {
      const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x, out += 3) {
        out[0] = static_cast<std::uint8_t>(qRed(in[x]));
        out[1] = static_cast<std::uint8_t>(qGreen(in[x]));
        out[2] = static_cast<std::uint8_t>(qBlue(in[x]));
      }
    };
  }
  return rows;
}

}  // namespace scanning

/*
 * Reads, writes and patches the BMP and JPEG files of a scan. parseHeader checks a bitmap info
 * header. ParseDib uses it for a packed DIB held in memory, and bitmapFileLayout uses it for a
 * whole .bmp file, which BmpPicture then serves top row first as RGB or grey bytes through
 * PixelRows. SaveJpeg and SaveBmp pull rows one at a time from a PixelRows callback and remove the
 * file if any write or close fails. The resolution helpers read or patch only header fields of an
 * existing file. JPEG decoding goes through withJpegHeader, which turns libjpeg's error jump into
 * false and always destroys the decompressor.
 */
#include "scanning/PictureFiles.h"

#include <jpeglib.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <system_error>
#include <unistd.h>

#include "platform/JpegErrors.h"
#include "scanning/BoundedRead.h"
#include "scanning/FileClaims.h"

namespace scanning {
namespace {

// Sizes of the BMP file header and of the 40-byte info header; the fixed offsets below count from
// the file's start.
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;
// Each side is capped at 65535 pixels by both parseHeader and SaveBmp, which keeps row * height
// within 64-bit arithmetic.
constexpr std::uint32_t kMaxSide = 65535;
// The BMP compression codes for uncompressed pixels and for pixels described by bit masks.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;  // larger than any page a scanner hands over

// Little-endian readers and writers for the BMP fields; only the low 16 or 32 bits of v are
// stored.
std::uint16_t u16le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void putU16le(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void putU32le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Up to `limit` bytes from an open file's start, its offset left as it was.
std::optional<std::vector<std::uint8_t>> readStart(int fd, std::size_t limit) {
  // pread at explicit offsets never moves the file offset, so a FILE sharing the descriptor stays
  // where it was. EINTR retries, and a short file simply yields fewer bytes.
  std::vector<std::uint8_t> bytes(limit);
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::pread(fd, bytes.data() + got, limit - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Seeks the FILE and then writes all n bytes; any short write counts as failure.
bool writeAt(std::FILE* f, long offset, const std::uint8_t* bytes, std::size_t n) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, n, f) == n;
}

// Only a picture file of this run is patched in place: a file put under its name is the user's.
OwnFile openForPatching(const std::string& file) { return OpenOwnForUpdate(file); }

// The info header's fields and the colour table, checked against `avail` bytes from its start;
// the pixels are not checked here.
std::optional<BitmapInfo> parseHeader(const std::uint8_t* dib, std::size_t avail) {
  // The first 40 bytes must be present, and the header's own stated size must be at least 40 and
  // lie within avail.
  if (!dib || avail < kInfoHeaderBytes) return std::nullopt;
  BitmapInfo d;
  d.headerSize = u32le(dib);
  if (d.headerSize < kInfoHeaderBytes || d.headerSize > avail) return std::nullopt;
  // Width must be positive. A negative height marks rows stored top row first, and INT32_MIN is
  // refused because negating it overflows.
  const auto width = static_cast<std::int32_t>(u32le(dib + 4));
  const auto height = static_cast<std::int32_t>(u32le(dib + 8));
  if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  const std::uint32_t absHeight = static_cast<std::uint32_t>(height < 0 ? -height : height);
  if (static_cast<std::uint32_t>(width) > kMaxSide || absHeight > kMaxSide) return std::nullopt;
  d.width = width;
  d.height = static_cast<int>(absHeight);
  d.topDown = height < 0;
  d.bitCount = u16le(dib + 14);
  switch (d.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return std::nullopt;
  }
  d.compression = u32le(dib + 16);
  const std::uint32_t sizeImage = u32le(dib + 20);
  const std::uint32_t clrUsed = u32le(dib + 32);
  // A table of more than 256 entries, or more than the 2^bits indices a palette picture can use,
  // is refused. A count of 0 means the full table: 256 entries for 8 bits, none for 24.
  if (clrUsed > 256 || (d.bitCount <= 8 && clrUsed > (1u << d.bitCount))) return std::nullopt;
  d.colourEntries = clrUsed ? clrUsed : (d.bitCount <= 8 ? (1u << d.bitCount) : 0);
  // With a 40-byte header, the three 4-byte bit masks follow the header; a longer header holds
  // them inside.
  d.maskBytes = (d.compression == kBiBitfields && d.headerSize == kInfoHeaderBytes) ? 12 : 0;
  // Rows are padded to 4 bytes. Example: width 10 at 24 bits is 240 bits, and (240 + 31) / 32 * 4
  // gives 32 bytes for the 30 bytes of pixels.
  const std::uint64_t row = ((static_cast<std::uint64_t>(width) * d.bitCount + 31) / 32) * 4;
  d.rowBytes = static_cast<std::uint32_t>(row);
  // Uncompressed sizes come from rows times height, whatever the header's size field says; only
  // compressed pictures rely on that field.
  if (d.compression == kBiRgb || d.compression == kBiBitfields) {
    d.imageBytes = static_cast<std::uint32_t>(row * absHeight);  // at most 65535*65535*4/... fits
    if (row * absHeight > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  } else {
    if (sizeImage == 0) return std::nullopt;  // a compressed picture must say how long it is
    d.imageBytes = sizeImage;
  }
  // The offset where the pixels begin must not run past the bytes given.
  if (static_cast<std::uint64_t>(d.pixelOffset()) > avail) return std::nullopt;
  return d;
}

}  // namespace

// Adds the check that parseHeader leaves out: the whole image must fit within size. The sum is
// taken in 64 bits so that it cannot wrap.
std::optional<BitmapInfo> ParseDib(const std::uint8_t* dib, std::size_t size) {
  auto d = parseHeader(dib, size);
  if (!d) return std::nullopt;
  if (static_cast<std::uint64_t>(d->pixelOffset()) + d->imageBytes > size) return std::nullopt;
  return d;
}

// Puts a 14-byte file header in front of a packed DIB. It returns 0 on success, and -3 when the
// DIB does not parse or the file would not fit a 32-bit size. It returns -4 when the file cannot
// be made or written; the file is then removed with errno kept.
int WriteDibToFile(const std::uint8_t* dib, std::size_t size, const std::string& file) {
  const auto d = ParseDib(dib, size);
  if (!d) return -3;
  const std::uint64_t offBits = kFileHeaderBytes + d->pixelOffset();
  const std::uint64_t fileSize = offBits + d->imageBytes;
  if (fileSize > std::numeric_limits<std::uint32_t>::max()) return -3;

  // File size goes at offset 2 and pixel offset at 10; the reserved bytes stay zero from the
  // initialiser.
  std::uint8_t header[kFileHeaderBytes] = {'B', 'M'};
  putU32le(header + 2, static_cast<std::uint32_t>(fileSize));
  putU32le(header + 10, static_cast<std::uint32_t>(offBits));
  std::vector<std::uint8_t> info(dib, dib + d->headerSize);
  // The BMP format lets an uncompressed picture store 0 as its image size; the copy gets the
  // computed size.
  if (d->compression == kBiRgb || d->compression == kBiBitfields)
    putU32le(info.data() + 20, d->imageBytes);

  OwnFile f = OpenForWriting(file);
  if (!f) return -4;
  // Everything after the info header: masks, colour table and pixels, up to the end of the image.
  const std::size_t rest = d->pixelOffset() + d->imageBytes - d->headerSize;
  bool ok = std::fwrite(header, 1, sizeof header, f.get()) == sizeof header &&
            std::fwrite(info.data(), 1, info.size(), f.get()) == info.size() &&
            std::fwrite(dib + d->headerSize, 1, rest, f.get()) == rest;
  // The file is closed even after a failed write, and ok keeps any earlier failure.
  ok = CloseOwnFile(std::move(f)) && ok;
  if (!ok) {
    const int why = errno;
    RemoveOwnFile(file);
    errno = why;
    return -4;
  }
  return 0;
}

// Converts dots per inch to pixels per metre at 39.37 inches to the metre, rounded. Example: 72
// dpi gives 2834.64, stored as 2835.
std::int32_t DpiToPelsPerMetre(int dpi) {
  return static_cast<std::int32_t>(std::trunc(dpi * 39.37 + 0.5));
}

// 0.0254000508001016 is 1 / 39.37. Example: 2835 gives 72.009, which rounds to 72.
int PelsPerMetreToDpi(std::int32_t pelsPerMetre) {
  if (pelsPerMetre <= 0) return 0;
  // The stored value was rounded from dpi * 39.37; rounding back gives the dpi it came from.
  return static_cast<int>(std::lround(pelsPerMetre * 0.0254000508001016));
}

// Writes one value at offsets 38 and 42, the horizontal and vertical resolution fields (14 + 24
// and 14 + 28). It first checks for the "BM" signature and an info header of at least 40 bytes.
bool WriteBmpResolution(const std::string& file, int dpi) {
  OwnFile f = openForPatching(file);
  if (!f) return false;
  const auto start = readStart(::fileno(f.get()), kFileHeaderBytes + kInfoHeaderBytes);
  if (!start || start->size() < kFileHeaderBytes + kInfoHeaderBytes || (*start)[0] != 'B' ||
      (*start)[1] != 'M' || u32le(start->data() + kFileHeaderBytes) < kInfoHeaderBytes)
    return false;
  std::uint8_t value[4];
  putU32le(value, static_cast<std::uint32_t>(DpiToPelsPerMetre(dpi)));
  const bool ok = writeAt(f.get(), 38, value, 4) && writeAt(f.get(), 42, value, 4);
  return CloseOwnFile(std::move(f)) && ok;
}

// Reads only the vertical field at offset 42, which 46 bytes are the least to hold.
std::optional<int> BmpResolutionFromBytes(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes || size < 46 || bytes[0] != 'B' || bytes[1] != 'M' ||
      u32le(bytes + kFileHeaderBytes) < kInfoHeaderBytes)
    return std::nullopt;
  return PelsPerMetreToDpi(static_cast<std::int32_t>(u32le(bytes + 42)));
}

// 0 stands for no resolution: an unreadable file, a malformed header and a stored value of 0 or
// less all give it.
int ReadBmpResolution(int fd) {
  const auto start = readStart(fd, kFileHeaderBytes + kInfoHeaderBytes);
  if (!start) return 0;
  return BmpResolutionFromBytes(start->data(), start->size()).value_or(0);
}

int ReadBmpResolution(const std::string& file) {
  const ReadFile f = OpenRegularForReading(file);
  return f ? ReadBmpResolution(::fileno(f.get())) : 0;
}

// An APP0 segment: FF E0, its length (at least 16), "JFIF" and a zero, version, units, densities.
std::optional<std::size_t> FindJfifHeader(const std::uint8_t* bytes, std::size_t size) {
  // Only the first "JFIF" within kJfifSearchBytes is considered. If it lacks an FF E0 marker with
  // a length of at least 16, a zero after it, or 12 bytes in all, the result is nullopt and no
  // later match is tried.
  if (!bytes) return std::nullopt;
  const std::size_t searched = std::min(size, kJfifSearchBytes);
  for (std::size_t j = 0; j + 4 <= searched; ++j) {
    if (std::memcmp(bytes + j, "JFIF", 4) != 0) continue;
    const bool app0 = j >= 4 && bytes[j - 4] == 0xFF && bytes[j - 3] == 0xE0 &&
                      ((bytes[j - 2] << 8) | bytes[j - 1]) >= 16;
    if (!app0 || j + 12 > size || bytes[j + 4] != 0) return std::nullopt;
    return j;
  }
  return std::nullopt;
}

std::optional<int> JpegResolutionFromBytes(const std::uint8_t* bytes, std::size_t size) {
  const auto j = FindJfifHeader(bytes, size);
  if (!j) return std::nullopt;
  // Offset 10 from "JFIF" is the vertical density, big-endian, read here as a signed 16-bit value.
  return static_cast<std::int16_t>((bytes[*j + 10] << 8) | bytes[*j + 11]);
}

bool WriteJpegResolution(const std::string& file, int dpi) {
  OwnFile f = openForPatching(file);
  if (!f) return false;
  // The search window plus 12 bytes, so a header found near its end still has all its fields.
  const auto start = readStart(::fileno(f.get()), kJfifSearchBytes + 12);
  if (!start) return false;
  const auto j = FindJfifHeader(start->data(), start->size());
  if (!j) return false;
  // Five bytes from offset 7: units 1 (dots per inch), then the dpi as X and Y density,
  // big-endian. dpi is cut to 16 bits.
  const auto d = static_cast<std::uint16_t>(dpi);
  const std::uint8_t fields[5] = {1, static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d),
                                  static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d)};
  const bool ok = writeAt(f.get(), static_cast<long>(*j + 7), fields, sizeof fields);
  return CloseOwnFile(std::move(f)) && ok;
}

int ReadJpegResolution(int fd) {
  const auto start = readStart(fd, kJfifSearchBytes + 12);
  if (!start) return 0;
  return JpegResolutionFromBytes(start->data(), start->size()).value_or(0);
}

int ReadJpegResolution(const std::string& file) {
  const ReadFile f = OpenRegularForReading(file);
  return f ? ReadJpegResolution(::fileno(f.get())) : 0;
}

// ---- bitmap files read back ----

namespace {

// The layout of a bitmap file this program reads, checked against its bytes, and where its pixels
// start.
std::optional<std::pair<BitmapInfo, std::size_t>> bitmapFileLayout(const std::uint8_t* bytes, std::size_t size) {
  // Only uncompressed files pass. The stored pixel offset may not point inside the headers and
  // table, and it must leave room for every row within size.
  if (size < kFileHeaderBytes + kInfoHeaderBytes || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  auto d = parseHeader(bytes + kFileHeaderBytes, size - kFileHeaderBytes);
  if (!d || d->compression != kBiRgb) return std::nullopt;
  const std::uint64_t offBits = u32le(bytes + 10);
  if (offBits < kFileHeaderBytes + d->pixelOffset() || offBits + d->imageBytes > size) return std::nullopt;
  return std::pair(*d, static_cast<std::size_t>(offBits));
}

}  // namespace

bool IsWholeBmp(const std::uint8_t* bytes, std::size_t size) { return bitmapFileLayout(bytes, size).has_value(); }

// Palette entries are stored as blue, green, red, reserved, and each becomes 0xRRGGBB. The picture
// is grey only when every entry has three equal channels; its rows then come out one byte per
// pixel.
std::optional<BmpPicture> BmpPicture::FromBytes(std::vector<std::uint8_t> bytes) {
  const auto layout = bitmapFileLayout(bytes.data(), bytes.size());
  if (!layout) return std::nullopt;
  const BitmapInfo* d = &layout->first;

  BmpPicture p;
  p.layout_ = *d;
  p.pixels_ = layout->second;
  const std::uint8_t* table = bytes.data() + kFileHeaderBytes + d->headerSize + d->maskBytes;
  if (d->bitCount <= 8) {
    p.grey_ = true;
    for (std::uint32_t i = 0; i < d->colourEntries; ++i) {
      const std::uint8_t* e = table + 4 * i;
      p.palette_.push_back((std::uint32_t{e[2]} << 16) | (std::uint32_t{e[1]} << 8) | e[0]);
      if (e[0] != e[1] || e[1] != e[2]) p.grey_ = false;
    }
    p.palette_.resize(std::size_t{1} << d->bitCount, 0);  // black past the file's own table
  }
  p.bytes_ = std::move(bytes);
  return p;
}

std::optional<BmpPicture> BmpPicture::Load(int fd) {
  auto bytes = ReadFileAtMost(fd, kMaxPictureFileBytes);
  if (!bytes) return std::nullopt;
  return FromBytes(std::move(*bytes));
}

std::optional<BmpPicture> BmpPicture::Load(const std::string& file) {
  const ReadFile f = OpenRegularForReading(file);
  if (!f) return std::nullopt;
  return Load(::fileno(f.get()));
}

int BmpPicture::resolution() const {
  return BmpResolutionFromBytes(bytes_.data(), bytes_.size()).value_or(0);
}

// The row callback captures this, so the PixelRows must not be used after the picture is destroyed
// or moved.
PixelRows BmpPicture::rows() const {
  PixelRows r;
  r.width = layout_.width;
  r.height = layout_.height;
  r.channels = grey_ ? 1 : 3;
  r.row = [this](int y, std::uint8_t* out) { rowPixels(y, out); };
  return r;
}

// A bottom-up file stores its last row first. Example: with height 100, y = 0 reads file row 99.
const std::uint8_t* BmpPicture::packedRow(int y) const {
  const int fileRow = layout_.topDown ? y : layout_.height - 1 - y;
  return bytes_.data() + pixels_ + static_cast<std::size_t>(fileRow) * layout_.rowBytes;
}

// Writes width * 3 bytes of RGB, or width bytes for a grey palette picture, so out must hold that
// many.
void BmpPicture::rowPixels(int y, std::uint8_t* out) const {
  const std::uint8_t* src = packedRow(y);
  const int w = layout_.width;
  switch (layout_.bitCount) {
    // BMP stores blue, green, red; the bytes are swapped into RGB order.
    case 24:
      for (int x = 0; x < w; ++x, src += 3, out += 3) {
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
      }
      return;
    // The fourth byte of each 32-bit pixel is dropped.
    case 32:
      for (int x = 0; x < w; ++x, src += 4, out += 3) {
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
      }
      return;
    // Read as three 5-bit fields with the top bit ignored, each stretched to 0..255. Example: 31
    // gives 255 and 16 gives 131.
    case 16:
      for (int x = 0; x < w; ++x, src += 2, out += 3) {
        const unsigned v = u16le(src);
        out[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
        out[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
        out[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
      }
      return;
    default: break;
  }
  // Palette pictures, a byte at a time (a large line-art page has a billion pixels); the table is
  // full length, so an index past the file's own table reads as black.
  const int bits = layout_.bitCount;
  const unsigned mask = (1u << bits) - 1;
  const int perByte = 8 / bits;
  for (int x = 0; x < w; ++src) {
    const unsigned byte = *src;
    // Pixels are taken from the high bits down. At 4 bits, shift runs 4 then 0 with mask 15. A row
    // ending mid-byte stops at w and leaves the remaining bits unread.
    for (int shift = 8 - bits, j = 0; j < perByte && x < w; ++j, ++x, shift -= bits) {
      const std::uint32_t c = palette_[(byte >> shift) & mask];
      if (grey_) {
        *out++ = static_cast<std::uint8_t>(c);
      } else {
        *out++ = static_cast<std::uint8_t>(c >> 16);
        *out++ = static_cast<std::uint8_t>(c >> 8);
        *out++ = static_cast<std::uint8_t>(c);
      }
    }
  }
}

// ---- writers ----

namespace {

// A libjpeg failure (a full disk among them) comes back as false.
bool encode(const PixelRows& picture, std::FILE* out, int quality, std::uint8_t* row) {
  // jpeg_stdio_dest writes through the FILE. Rows are pulled one at a time into the caller's
  // buffer, so memory stays at one row however tall the picture is.
  return platform::CompressJpeg([&](jpeg_compress_struct& cinfo) {
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = picture.channels;
    cinfo.in_color_space = picture.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[1] = {row};
    for (int y = 0; y < picture.height; ++y) {
      picture.row(y, row);
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
  });
}

}  // namespace

// A bad size, channel count or missing row callback is refused before any file is made.
bool SaveJpeg(const PixelRows& picture, const std::string& file, int quality) {
  if (picture.width <= 0 || picture.height <= 0 || !picture.row ||
      (picture.channels != 1 && picture.channels != 3) || picture.width > 65500 ||
      picture.height > 65500)
    return false;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width) *
                                static_cast<std::size_t>(picture.channels));
  OwnFile f = OpenForWriting(file);
  if (!f) return false;
  bool ok = encode(picture, f.get(), quality, row.data());
  ok = CloseOwnFile(std::move(f)) && ok;
  // A failed encode or close removes the partial file.
  if (!ok) RemoveOwnFile(file);
  return ok;
}

// If the density patch fails, the freshly written file is removed, so no picture is left without
// its resolution.
bool SaveJpegWithResolution(const PixelRows& picture, const std::string& file, int dpi) {
  if (!SaveJpeg(picture, file, kJpegQuality)) return false;
  if (WriteJpegResolution(file, dpi)) return true;
  RemoveOwnFile(file);
  return false;
}

// Writes an uncompressed bitmap stored bottom row first: 8 bits with a 256-entry grey ramp for one
// channel, 24 bits otherwise. Example: 1000 x 10 grey gives rowBytes 1000 and offBits 14 + 40 +
// 1024 = 1078, for a file of 11078 bytes.
bool SaveBmp(const PixelRows& picture, const std::string& file, int dpi) {
  if (picture.width <= 0 || picture.height <= 0 || !picture.row ||
      (picture.channels != 1 && picture.channels != 3) ||
      static_cast<std::uint32_t>(picture.width) > kMaxSide ||
      static_cast<std::uint32_t>(picture.height) > kMaxSide)
    return false;
  const bool grey = picture.channels == 1;
  const std::uint32_t bits = grey ? 8 : 24;
  const std::uint32_t rowBytes = ((static_cast<std::uint32_t>(picture.width) * bits + 31) / 32) * 4;
  const std::uint32_t entries = grey ? 256 : 0;
  const std::uint32_t offBits = static_cast<std::uint32_t>(kFileHeaderBytes + kInfoHeaderBytes) + 4 * entries;
  const std::uint64_t imageBytes = std::uint64_t{rowBytes} * static_cast<std::uint32_t>(picture.height);
  if (offBits + imageBytes > std::numeric_limits<std::uint32_t>::max()) return false;

  std::vector<std::uint8_t> head(offBits, 0);
  head[0] = 'B';
  head[1] = 'M';
  putU32le(&head[2], static_cast<std::uint32_t>(offBits + imageBytes));
  putU32le(&head[10], offBits);
  std::uint8_t* info = &head[kFileHeaderBytes];
  putU32le(info, kInfoHeaderBytes);
  putU32le(info + 4, static_cast<std::uint32_t>(picture.width));
  putU32le(info + 8, static_cast<std::uint32_t>(picture.height));
  // One plane; the compression field at 16 stays 0 from the zero-filled header, marking
  // uncompressed pixels.
  putU16le(info + 12, 1);
  putU16le(info + 14, bits);
  putU32le(info + 20, static_cast<std::uint32_t>(imageBytes));
  const auto ppm = static_cast<std::uint32_t>(DpiToPelsPerMetre(dpi));
  putU32le(info + 24, ppm);
  putU32le(info + 28, ppm);
  putU32le(info + 32, entries);
  // Grey ramp: entry i is (i, i, i) with its fourth byte left zero.
  for (std::uint32_t i = 0; i < entries; ++i)
    for (int c = 0; c < 3; ++c) info[kInfoHeaderBytes + 4 * i + static_cast<std::uint32_t>(c)] = static_cast<std::uint8_t>(i);

  OwnFile f = OpenForWriting(file);
  if (!f) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), f.get()) == head.size();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(picture.width) * picture.channels);
  std::vector<std::uint8_t> out(rowBytes, 0);
  // Rows go out last first, to match the positive height written above. The padding at the end of
  // out stays zero, because only the first width * channels bytes are ever overwritten.
  for (int y = picture.height - 1; ok && y >= 0; --y) {
    picture.row(y, pixels.data());
    if (grey) {
      std::memcpy(out.data(), pixels.data(), pixels.size());
    } else {
      for (int x = 0; x < picture.width; ++x) {
        out[3 * x] = pixels[3 * x + 2];
        out[3 * x + 1] = pixels[3 * x + 1];
        out[3 * x + 2] = pixels[3 * x];
      }
    }
    ok = std::fwrite(out.data(), 1, out.size(), f.get()) == out.size();
  }
  ok = CloseOwnFile(std::move(f)) && ok;
  if (!ok) RemoveOwnFile(file);
  return ok;
}

// ---- decoding ----

namespace {

// A picture of several scans is held whole while it decodes: beyond an A4 page at 1000 dpi it is
// refused rather than let a forged header ask for gigabytes.
constexpr long long kMaxMultiScanPixels = 100LL * 1000 * 1000;

// Asks libjpeg for the byte order that makes each pixel, read as a native 32-bit word, 0xAARRGGBB:
// BGRA in memory on little-endian, ARGB on big-endian.
constexpr J_COLOR_SPACE kRgb32Order = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// libjpeg goes on past a cut or corrupt stream with a warning (and grey rows): counted here.
void countWarning(j_common_ptr cinfo, int level) {
  // Only negative levels, which libjpeg uses for warnings, are counted. Trace messages are ignored
  // and nothing is printed.
  if (level < 0) ++cinfo->err->num_warnings;
}

// Runs `body` on a decompressor that has read the header of `bytes`, libjpeg's failures coming
// back as false; the decompressor is destroyed on every way out. Only plain data may live in
// `body`'s frame across a failure's jump. A picture of several scans held whole past the limit
// is refused before `body`.
template <typename Body>
bool withJpegHeader(const std::uint8_t* bytes, std::size_t size, bool countWarnings, Body&& body) {
  jpeg_decompress_struct cinfo;
  platform::JpegErrorJump err;
  cinfo.err = err.install();
  if (countWarnings) err.mgr.emit_message = &countWarning;
  // setjmp is armed before jpeg_create_decompress, so a failure during creation also reaches the
  // destroy path.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
  // Image sides are at most 16 bits in JPEG, so the product in long long cannot overflow.
  const bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK &&
                  !(jpeg_has_multiple_scans(&cinfo) &&
                    static_cast<long long>(cinfo.image_width) * cinfo.image_height > kMaxMultiScanPixels) &&
                  body(cinfo);
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

// The caller's memory is given before the first row.
bool decode(const std::uint8_t* bytes, std::size_t size, int scale, JpegPixels pixels, long long maxPixels,
            const std::function<JpegRows(int, int, bool)>& rowsFor) {
  // Grey output is chosen only when the caller accepts GreyOrRgb32 and the file has one component.
  // scale_denom shrinks while decoding: 4000 x 3000 at scale 4 comes out 1000 x 750.
  return withJpegHeader(bytes, size, false, [&](jpeg_decompress_struct& cinfo) {
    const bool grey = pixels == JpegPixels::GreyOrRgb32 && cinfo.num_components == 1;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(scale);
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : pixels == JpegPixels::Rgb ? JCS_RGB : kRgb32Order;
    jpeg_calc_output_dimensions(&cinfo);
    const long long outputPixels = static_cast<long long>(cinfo.output_width) * cinfo.output_height;
    // rowsFor is called only for an output of 1 to maxPixels pixels. A null pointer from it, or a
    // size out of range, gives false before any row is read.
    const JpegRows rows = outputPixels > 0 && outputPixels <= maxPixels
                              ? rowsFor(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), grey)
                              : JpegRows{};
    if (!rows.first) return false;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Each scanline goes straight into the caller's memory at first + stride * line.
      JSAMPROW row = rows.first + rows.stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
  });
}

}  // namespace

// A stream counts as whole when its header reads, every scanline decodes and libjpeg raised no
// warning. A cut file still decodes, but with warnings, and is refused.
bool IsWholeJpeg(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes || size < 4) return false;
  return withJpegHeader(bytes, size, true, [](jpeg_decompress_struct& cinfo) {
    // An eighth of the size still reads every byte of the stream, at a fraction of the work.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    // The row comes from libjpeg's image pool, which jpeg_destroy_decompress frees, also after an
    // error jump.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
    jpeg_finish_decompress(&cinfo);
    return cinfo.err->num_warnings == 0;
  });
}

bool DecodeJpeg(const std::uint8_t* bytes, std::size_t size, int scale, JpegPixels pixels,
                long long maxPixels, const std::function<JpegRows(int, int, bool)>& rowsFor) {
  // Only the shrink factors libjpeg's scale_denom supports here pass: 1, 2, 4 and 8.
  if (!bytes || size < 4 || (scale != 1 && scale != 2 && scale != 4 && scale != 8)) return false;
  return decode(bytes, size, scale, pixels, maxPixels, rowsFor);
}

// Page 1, and any n of 0 or less, gets the plain name; later pages get "_n". Example: ("Scan", 3,
// ".jpg") gives "Scan_3.jpg".
std::string PageFile(const std::string& base, int n, const std::string& ext) {
  return n <= 1 ? base + ext : base + "_" + std::to_string(n) + ext;
}

// The message and file on one line, a blank line, then the reason.
std::string WriteFailureText(const std::string& message, const std::string& file,
                             const std::string& reason) {
  return message + " : " + file + "\n\n" + reason;
}

// The system's text for an errno value, taken from std::generic_category.
std::string ErrnoText(int errnum) { return std::generic_category().message(errnum); }

}  // namespace scanning

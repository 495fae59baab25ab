#pragma once
// Page files decoded straight into the picture the windows show: bitmap files by our own reader,
// JPEG files by libjpeg, each written once into the image's own rows. No image reader's
// allocation limit stands in the way of a large page (an A4 colour page at 600 dpi is 35 M pixels),
// and the picture is made in the format the screen draws from, so showing it makes no copies.
#include <QImage>
#include <string>

#include "scanning/PictureFiles.h"

namespace scanning {

// The largest picture made: past an A3 page at 600 dpi (70 M pixels). A larger page is shown
// reduced to fit it, so that neither a forged header nor a large page asks for gigabytes.
inline constexpr long long kMaxPicturePixels = 100LL * 1000 * 1000;

// What a picture file holds besides the picture made of it.
struct PictureFacts {
  int bits = 0;  // the file's depth as the window reports it: a bitmap's own (1, 4, 8, 16, 24 or
                 // 32), 8 for a grey JPEG, 24 for a colour one
  int width = 0, height = 0;  // the file's own size in pixels
  bool reduced = false;       // the picture is smaller than the file's: it was too large to hold
};

// RGB32 for colour pictures, Grayscale8 for grey ones; a null image when the file is missing, is
// no bitmap or JPEG file this program reads, or its file is larger than kMaxPictureFileBytes. An
// open file is read from its start and stays the caller's; the path's version opens the page as
// OpenPageForReading does. `facts`, when given, is filled for a picture made (and zeroed otherwise).
QImage LoadPictureImage(int fd, PictureFacts* facts = nullptr);
QImage LoadPictureImage(const std::string& file, PictureFacts* facts = nullptr);

// The rows of a picture for our encoders: grey pictures as one byte per pixel. The rows are read
// from the image as the encoder asks for them.
PixelRows RowsOf(const QImage& image);

}  // namespace scanning

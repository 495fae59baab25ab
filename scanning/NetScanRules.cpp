/*
 * Rules of the scanning window that need no display: counting a name's characters, picking a free
 * group file name, formatting the picture information texts, and sizing and zooming the preview.
 * ChooseGroupFile measures its plain name with CharacterCount. It treats a base as taken when the
 * listing holds later pages of it, which laterPageBase finds by the naming PageFile uses.
 * FormatPictureInfo prints its numbers through DecimalText. No state is kept between calls.
 */
#include "scanning/NetScanRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "scanning/FileClaims.h"

namespace scanning {

namespace {

// The base of a later page's file: "Name" for "Name_12.bmp" (the page number as PageFile writes
// it, 2 or more); empty for any other name.
std::string laterPageBase(const std::string& file) {
  // The extension starts at the last dot, so a name without one cannot be a page file. Example:
  // "Scan_12.bmp" has its dot at 7 and extension ".bmp".
  const auto dot = file.rfind('.');
  if (dot == std::string::npos) return {};
  const std::string ext = file.substr(dot);
  if (ext != ".bmp" && ext != ".jpg") return {};
  // rfind from the dot finds the last underscore before it, so "A_B_3.jpg" has base "A_B". An
  // empty number or one with a leading zero is refused, so only numbers as PageFile writes them
  // count.
  const auto bar = file.rfind('_', dot);
  if (bar == std::string::npos || bar + 1 == dot || file[bar + 1] == '0') return {};
  const std::string number = file.substr(bar + 1, dot - bar - 1);
  if (!std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); }))
    return {};
  // Page 1 carries no number because PageFile writes it under the plain name, so a name ending in
  // "_1" is some other file.
  if (number == "1") return {};
  return file.substr(0, bar);
}

}  // namespace

// Each loop turn counts one character. It moves past a whole sequence only when all the
// continuation bytes its lead byte announces are present; otherwise it moves one byte. Example: C3
// A9 counts 1, but C3 followed by 'a' counts 2.
std::size_t CharacterCount(const std::string& bytes) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < bytes.size(); ++count) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The length a lead byte announces; 1 for ASCII and for a byte that can start no sequence.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
    std::size_t n = 1;
    while (n < length && i + n < bytes.size() && (static_cast<unsigned char>(bytes[i + n]) & 0xC0) == 0x80) ++n;
    i += n == length ? length : 1;
  }
  return count;
}

GroupName ChooseGroupFile(const std::string& folder, const std::string& name,
                          const std::string& ext, const std::set<std::string>& existing,
                          const std::function<bool(const std::string&)>& pathTaken) {
  const std::string plain = folder + name + "." + ext;
  if (CharacterCount(plain) > kMaxGroupFile) return {GroupNameResult::TooLong, plain};
  // Only BMP and JPG groups scan the listing for later-page bases. So "Scan" stays taken while
  // "Scan_2.bmp" exists, even after "Scan.bmp" is gone.
  const bool pagesBeside = ext == "bmp" || ext == "jpg";
  std::set<std::string> laterPages;
  if (pagesBeside)
    for (const std::string& file : existing)
      if (std::string base = laterPageBase(file); !base.empty()) laterPages.insert(std::move(base));
  // A base is taken when any of its three file names is in the listing or reported by pathTaken.
  // When ext is "bmp" or "jpg", the first name repeats one of the other two.
  auto taken = [&](const std::string& base) {
    for (const std::string& e : {"." + ext, std::string(".bmp"), std::string(".jpg")})
      if (existing.contains(base + e) || pathTaken(folder + base + e)) return true;
    return laterPages.contains(base);
  };
  // k = 0 tries the bare name, then 1 to 1000 are appended with no separator ("Scan", "Scan1", ...
  // "Scan1000"). That makes 1001 candidates before AllTaken.
  for (int k = 0; k <= 1000; ++k) {
    const std::string base = name + (k ? std::to_string(k) : std::string());
    if (!taken(base)) return {GroupNameResult::Free, folder + base + "." + ext};
  }
  return {GroupNameResult::AllTaken, plain};
}

std::set<std::string> FileNamesIn(const std::string& folder) {
  const std::vector<std::string> names = NamesInFolder(folder);
  return {names.begin(), names.end()};
}

std::string DecimalText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

PictureInfo FormatPictureInfo(int width, int height, int bits, int dpi) {
  PictureInfo info;
  info.bits = std::to_string(bits) + " bit(s)";
  info.pixels = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  // Size of the uncompressed pixels, width * height * bits / 8, truncated. Example: 1000 x 1000 at
  // 24 bits is 3000000 bytes, past 1048576, so 2.861 * 10 + 0.5 = 29.11 truncates to 29 and prints
  // "2.9 MB". Exactly 1024 still prints in Bytes.
  const double size = std::trunc(static_cast<double>(width) * height * bits * 0.125);
  if (size <= 1024)
    info.fileSize = DecimalText(size) + " Bytes";
  else if (size < 1048576)
    info.fileSize = DecimalText(std::trunc(size / 1024 * 10 + 0.5) * 0.1) + " KB";
  else
    info.fileSize = DecimalText(std::trunc(size / 1048576 * 10 + 0.5) * 0.1) + " MB";
  if (dpi > 0) {
    // Millimetres are truncated and then shown as centimetres with one decimal. Example: 2480
    // pixels at 300 dpi is 209.97 mm, truncated to 209 and shown as "20.9".
    const double mmW = std::trunc(width / static_cast<double>(dpi) * 25.4);
    const double mmH = std::trunc(height / static_cast<double>(dpi) * 25.4);
    // A picture less than a millimetre wide leaves both dimensions and resolution empty, just as a
    // dpi of 0 or less does.
    if (mmW > 0) {
      info.dimensions = DecimalText(mmW * 0.1) + " x " + DecimalText(mmH * 0.1) + " cm";
      info.resolution = std::to_string(dpi) + " dpi";
    }
  }
  return info;
}

// Shrinks to the box width first, keeping the aspect ratio, then to the height if it is still too
// tall; it never enlarges. Example: box 816 x 616 and picture 2000 x 1000 give 800 x 400, scale
// 40.
FitSize FitPicture(int boxWidth, int boxHeight, int width, int height) {
  FitSize f{width, height, 100};
  // A side of 0 or less returns the picture's own size at scale 100, which also keeps the
  // divisions below from dividing by zero.
  if (width <= 0 || height <= 0) return f;
  if (f.width > boxWidth - 16) {
    f.width = std::max(1, boxWidth - 16);
    f.height = static_cast<int>(static_cast<long long>(f.width) * height / width);
  }
  if (f.height > boxHeight - 16) {
    f.height = std::max(1, boxHeight - 16);
    f.width = static_cast<int>(static_cast<long long>(f.height) * width / height);
  }
  // The scale is truncated, so a fit of 799.9 percent of a pixel still reports the lower whole
  // percent.
  f.scale = static_cast<int>(static_cast<double>(f.width) / width * 100);
  return f;
}

// Always moves up at least one step to the next multiple of ten. So 95 goes to 100 and 100 goes to
// 110. A scale of 300 or more is returned unchanged.
int ZoomInScale(int scale) { return scale < 300 ? std::min(300, scale + (10 - scale % 10)) : scale; }

// A scale at or below the fit is returned as it is, and no step goes under the fit. Example: 100
// goes to 90, but with fit 95 the result is 95.
int ZoomOutScale(int scale, int fitScale) {
  if (scale <= fitScale) return scale;
  return std::max(fitScale, scale - (10 - scale % 10));
}

}  // namespace scanning

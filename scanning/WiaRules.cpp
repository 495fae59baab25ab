/*
 * Pure decisions behind the WIA road's windows. They cover a group name that collides with no page
 * file, the folder and refusal text for the settings window, page suffixes, the preview box, and a
 * scaled JPEG decode into an RGB buffer.
 */
#include "scanning/WiaRules.h"

#include <cctype>
#include <cstdio>

#include "core/MessageTable.h"
#include "scanning/FileClaims.h"
#include "scanning/NetScanRules.h"
#include "scanning/PictureFiles.h"

namespace scanning {

WiaGroupName ChooseWiaGroupName(const std::string& folder, const std::string& name,
                                const std::string& ext,
                                const std::function<bool(const std::string&)>& exists) {
  std::string lower = ext;
  // The extension is lowercased, so "JPG" and "jpg" name the same files.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  WiaGroupName out;
  out.fullName = folder + name + "." + lower;
  // The limit is checked on the plain name only, before any numbered candidate is tried.
  if (CharacterCount(out.fullName) > kWiaMaxFullName) {
    out.result = WiaGroupResult::TooLong;
    return out;
  }
  const auto taken = [&](const std::string& candidate) {
    const std::string base = folder + candidate;
    // The other formats are checked too, so a group's name is free of either kind of page file.
    return exists(base + "." + lower) || exists(base + ".bmp") || exists(base + ".jpg");
  };
  for (int k = 0; k <= 1000; ++k) {
    std::string candidate = name;
    if (k > 0) {
      char digits[8];
      // Gives " 001" to " 999", then " 1000"; the largest fits with its terminator in 8 bytes.
      std::snprintf(digits, sizeof digits, " %03d", k);
      candidate += digits;
    }
    if (!taken(candidate)) {
      out.name = candidate;
      return out;
    }
  }
  // If all 1001 candidates are taken, the plain name comes back with AllTaken.
  out.result = WiaGroupResult::AllTaken;
  out.name = name;
  return out;
}

WiaGroupChoice ChooseWiaGroup(const std::string& folderText, const std::string& name,
                              const std::string& ext) {
  WiaGroupChoice choice;
  choice.folder = WithSeparator(folderText);
  if (!NameStaysInFolder(name)) {
    choice.refusal = NameLeavesFolderText(name);
    // A refused name returns before any folder is held, leaving group at its defaults.
    return choice;
  }
  // The folder is held before the names in it are checked. The transfer later writes into this
  // same hold.
  choice.folderHold = std::make_shared<const FolderHold>(choice.folder, FolderHold::Anew);
  choice.group = ChooseWiaGroupName(choice.folder, name, ext, PathTaken);
  if (choice.group.result == WiaGroupResult::TooLong)
    choice.refusal = core::LoadMessage("SFile_Save_Err") + "\n\n" + choice.group.fullName;
  return choice;
}

std::string WiaPageSuffix(int index) {
  if (index <= 0) return {};
  char digits[16];
  // The index comes from int, so every value fits in 16 bytes. For example, 1 gives "_001" and 12
  // gives "_012".
  std::snprintf(digits, sizeof digits, "_%03d", index);
  return digits;
}

PreviewBox FitPreviewBox(int pictureWidth, int pictureHeight, int boxWidth, int boxHeight) {
  // A picture with no size keeps the whole design box.
  if (pictureWidth <= 0 || pictureHeight <= 0) return {boxWidth, boxHeight};
  // Products are taken in long long, so large pictures cannot overflow them. Example: a 2000 x
  // 1000 picture in 145 x 200: 200*2000 >= 1000*145, so the box is {145, 72}. A 1000 x 2000
  // picture: 200*1000 < 2000*145, so it is {100, 200}.
  const long long w = pictureWidth, h = pictureHeight;
  // The box ratio at least the picture's (boxHeight / boxWidth >= h / w): keep the width.
  if (static_cast<long long>(boxHeight) * w >= h * boxWidth)
    return {boxWidth, static_cast<int>(boxWidth * h / w)};
  return {static_cast<int>(boxHeight * w / h), boxHeight};
}

bool LooksLikeBmp(const std::uint8_t* bytes, std::size_t size) {
  return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

namespace {
// A decoded preview never needs more than this many pixels.
constexpr long long kMaxPixels = 64LL * 1024 * 1024;
}  // namespace

std::optional<DecodedPicture> DecodeJpegScaled(const std::uint8_t* bytes, std::size_t size, int scale) {
  // Only the four supported scales are accepted; fewer than 4 bytes is refused outright.
  if (!bytes || size < 4 || (scale != 1 && scale != 2 && scale != 4 && scale != 8)) return std::nullopt;
  DecodedPicture picture;
  // The decoder reports the size first. The buffer is then sized width*height*3 and handed back
  // with a width*3 stride, and the pixel cap bounds that allocation.
  const bool ok = DecodeJpeg(bytes, size, scale, JpegPixels::Rgb, kMaxPixels, [&](int width, int height, bool) {
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
    return JpegRows{picture.rgb.data(), static_cast<std::size_t>(width) * 3};
  });
  if (!ok) return std::nullopt;
  return picture;
}

}  // namespace scanning

#include "scanning/WiaRules.h"

#include <jpeglib.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>

#include "core/MessageTable.h"
#include "platform/JpegErrors.h"
#include "scanning/FileClaims.h"
#include "scanning/NetScanRules.h"
#include "scanning/PictureFiles.h"

namespace scanning {

WiaGroupName ChooseWiaGroupName(const std::string& folder, const std::string& name,
                                const std::string& ext,
                                const std::function<bool(const std::string&)>& exists) {
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  WiaGroupName out;
  out.fullName = folder + name + "." + lower;
  if (CharacterCount(out.fullName) > kWiaMaxFullName) {
    out.result = WiaGroupResult::TooLong;
    return out;
  }
  const auto taken = [&](const std::string& candidate) {
    const std::string base = folder + candidate;
    return exists(base + "." + lower) || exists(base + ".bmp") || exists(base + ".jpg");
  };
  for (int k = 0; k <= 1000; ++k) {
    std::string candidate = name;
    if (k > 0) {
      char digits[8];
      std::snprintf(digits, sizeof digits, " %03d", k);
      candidate += digits;
    }
    if (!taken(candidate)) {
      out.name = candidate;
      return out;
    }
  }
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
    return choice;
  }
  choice.group = ChooseWiaGroupName(choice.folder, name, ext, PathTaken);
  if (choice.group.result == WiaGroupResult::TooLong)
    choice.refusal = core::LoadMessage("SFile_Save_Err") + "\n\n" + choice.group.fullName;
  return choice;
}

std::string WiaPageSuffix(int index) {
  if (index <= 0) return {};
  char digits[16];
  std::snprintf(digits, sizeof digits, "_%03d", index);
  return digits;
}

PreviewBox FitPreviewBox(int pictureWidth, int pictureHeight, int boxWidth, int boxHeight) {
  if (pictureWidth <= 0 || pictureHeight <= 0) return {boxWidth, boxHeight};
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
  if (!bytes || size < 4 || (scale != 1 && scale != 2 && scale != 4 && scale != 8)) return std::nullopt;
  DecodedPicture picture;
  const bool ok = DecodeJpeg(bytes, size, scale, JpegPixels::Rgb, kMaxPixels, [&](int width, int height, bool) {
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
    return JpegRows{picture.rgb.data(), static_cast<std::size_t>(width) * 3};
  });
  if (!ok) return std::nullopt;
  return picture;
}

namespace {

// libjpeg goes on past a cut or corrupt stream with a warning (and grey rows): counted here.
void countWarning(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;
}

// A picture of several scans is held whole while it decodes: past this it is no page of ours.
constexpr long long kMaxMultiScanPixels = 100LL * 1000 * 1000;

}  // namespace

bool IsWholeJpeg(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes || size < 4) return false;
  jpeg_decompress_struct cinfo;
  platform::JpegErrorJump err;
  cinfo.err = err.install();
  err.mgr.emit_message = &countWarning;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      (jpeg_has_multiple_scans(&cinfo) &&
       static_cast<long long>(cinfo.image_width) * cinfo.image_height > kMaxMultiScanPixels)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // An eighth of the size still reads every byte of the stream, at a fraction of the work.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
  jpeg_finish_decompress(&cinfo);
  const bool whole = cinfo.err->num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return whole;
}

}  // namespace scanning

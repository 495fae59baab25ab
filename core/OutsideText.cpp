/*
 * Strips the bidirectional embedding, override and isolate marks from a name byte by byte, copying
 * every other byte as it stands.
 */
#include "core/OutsideText.h"

namespace core {
namespace {

// The three UTF-8 bytes at `at` encode one of the marks.
bool directionMark(std::string_view text, std::size_t at) {
  if (at + 3 > text.size() || static_cast<unsigned char>(text[at]) != 0xE2) return false;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto third = static_cast<unsigned char>(text[at + 2]);
  return (second == 0x80 && third >= 0xAA && third <= 0xAE) ||
         (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

}  // namespace

std::string WithoutDirectionMarks(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (directionMark(name, i)) {
      // Together with the loop's ++i, this passes all three bytes of the mark.
      i += 2;
      continue;
    }
    out += name[i];
  }
  return out;
}

}  // namespace core

#pragma once
// Names from outside (servers, devices, makers, holders) put into a longer text of the program's.
#include <string>
#include <string_view>

namespace core {

// The name without the marks that would turn the direction of the text after it (embeddings,
// overrides and isolates, U+202A to U+202E and U+2066 to U+2069): however it was written, it then
// reads as itself and leaves the rest of the line as it is. Every other byte stays, valid UTF-8
// or not.
std::string WithoutDirectionMarks(std::string_view name);

}  // namespace core

// Texts and paths cross the seam as UTF-8; Windows takes them as UTF-16.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace nubeko::win32 {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// Without the heap, into `out`: as much of the text as fits whole characters
// in out.size() - 1 code units, then a terminating null. `out` must not be empty.
void to_wide(std::string_view utf8, std::span<wchar_t> out);

}  // namespace nubeko::win32

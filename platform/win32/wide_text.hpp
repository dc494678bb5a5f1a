// Texts and paths cross the seam as UTF-8; Windows takes them as UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace nubeko::win32 {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace nubeko::win32

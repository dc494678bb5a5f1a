/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page calls. The string versions measure
 * first, then convert into a buffer of exactly that length. The span version truncates at a
 * character boundary into fixed storage.
 */
#include "platform/win32/wide_text.hpp"

#include <windows.h>

namespace nubeko::win32 {

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = static_cast<int>(utf8.size());
    // A measure of 0, as on failure, leaves the result an empty string.
    const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), wide_length);
    return wide;
}

void to_wide(std::string_view utf8, std::span<wchar_t> out) {
    // A UTF-8 text never takes more UTF-16 code units than it has bytes: cut
    // to the room there is, before a character's continuation bytes.
    const std::size_t room = out.size() - 1;
    if (utf8.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
        utf8 = utf8.substr(0, cut);
    }
    const int length = utf8.empty() ? 0
                                    : MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                                          out.data(), static_cast<int>(room));
    // The length is 0 for empty input or on failure, and at most room otherwise, so the terminator
    // always lands inside `out`.
    out[static_cast<std::size_t>(length)] = L'\0';
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    const int utf8_length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(utf8_length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), utf8_length, nullptr, nullptr);
    return utf8;
}

}  // namespace nubeko::win32

// Nubeko.exe with no memory for any text: the first tick takes the fatal-error
// stop while the window and its web view are up.
#include <windows.h>

#include <cstddef>

#include "platform/platform.hpp"
#include "platform/win32/platform.hpp"

namespace {
void* no_memory(std::size_t) { return nullptr; }
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    nubeko::win32::Win32Platform platform(instance);
    return nubeko::run_program(platform, no_memory);
}

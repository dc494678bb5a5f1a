// Nubeko.exe out of memory: the first tick's time text cannot be allocated,
// and from then on neither can anything through operator new, as when the heap
// is exhausted. The fatal-error stop takes over while the window and its web
// view are up, and must show its box and end with -1 all the same.
#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/platform.hpp"
#include "platform/win32/platform.hpp"

namespace {

bool heap_exhausted = false;

void* no_memory(std::size_t) {
    heap_exhausted = true;
    return nullptr;
}

}  // namespace

void* operator new(std::size_t bytes) {
    void* memory = heap_exhausted ? nullptr : std::malloc(bytes != 0 ? bytes : 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    nubeko::win32::Win32Platform platform(instance);
    return nubeko::run_program(platform, no_memory);
}

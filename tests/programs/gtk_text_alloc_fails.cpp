// The program on GTK with no memory for any text: the first tick takes the
// fatal-error stop.
#include <cstddef>

#include "platform/gtk/engine/standard_streams.hpp"
#include "platform/gtk/platform.hpp"
#include "platform/platform.hpp"

namespace {
void* no_memory(std::size_t) { return nullptr; }
}  // namespace

int main() {
    nubeko::gtk::fill_standard_streams();
    nubeko::gtk::GtkPlatform platform;
    return nubeko::run_program(platform, no_memory);
}

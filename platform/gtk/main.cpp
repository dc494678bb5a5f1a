// The nubeko program on GTK: takes nothing from the command line.
#include "platform/gtk/engine/standard_streams.hpp"
#include "platform/gtk/platform.hpp"
#include "platform/platform.hpp"

int main() {
    nubeko::gtk::fill_standard_streams();
    // The session is settled first: the program may start again in another
    // environment, before anything of it has run.
    nubeko::gtk::GtkPlatform platform(nubeko::gtk::SessionEnvironment::settle());
    return nubeko::run_program(platform);
}

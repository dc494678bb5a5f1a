// The nubeko program on GTK: takes nothing from the command line.
#include "platform/gtk/platform.hpp"
#include "platform/platform.hpp"

int main() {
    // The session is settled first: the program may start again in another
    // environment, before anything of it has run.
    nubeko::gtk::GtkPlatform platform(nubeko::gtk::SessionEnvironment::settle());
    return nubeko::run_program(platform);
}

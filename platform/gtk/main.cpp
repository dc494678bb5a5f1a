// The nubeko program on GTK: takes nothing from the command line.
#include "platform/gtk/platform.hpp"
#include "platform/platform.hpp"

int main() {
    nubeko::gtk::GtkPlatform platform;
    return nubeko::run_program(platform);
}

// The nubeko program on GTK: takes nothing from the command line.
#include "platform/gtk/gtk_platform.hpp"
#include "platform/platform.hpp"

int main() {
    nubeko::GtkPlatform platform;
    return nubeko::run_program(platform);
}

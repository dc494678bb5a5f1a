// The program's own start as the kernel keeps it, for a start again: its
// arguments, and strings as the exec calls take them.
#pragma once

#include <string>
#include <vector>

namespace nubeko::gtk {

// The arguments the program was started with (/proc/self/cmdline); the
// program's name alone where the kernel tells none.
std::vector<std::string> own_arguments();

// Pointers to the strings, ended by a null one: an argv or envp that lives as
// long as the strings do, unchanged.
std::vector<char*> null_terminated(std::vector<std::string>& strings);

}  // namespace nubeko::gtk

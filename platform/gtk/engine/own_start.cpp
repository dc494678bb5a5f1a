// The program's own start as the kernel keeps it.
#include "platform/gtk/engine/own_start.hpp"

#include <fstream>
#include <iterator>

namespace nubeko::gtk {

std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < all.size();) {
        // The kernel ends each argument with a NUL: "a\0b\0" gives {"a", "b"}, and a last piece
        // without one is kept.
        const std::size_t end = all.find('\0', at);
        arguments.push_back(all.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // An unreadable or empty file still leaves a program name.
    if (arguments.empty()) arguments.emplace_back("nubeko");
    return arguments;
}

std::vector<char*> null_terminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    // The pointers stay valid only while the vector and its strings keep their storage.
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace nubeko::gtk

/*
 * Gets text memory from a TextAllocator and joins string views into a new text. allocate_text
 * reserves one byte beyond the length and writes the terminator, so concatenate copies only the
 * parts.
 */
#include "clock/text.hpp"

#include <cstdio>
#include <cstring>

namespace nubeko {

Text allocate_text(TextAllocator& texts, std::size_t bytes) {
    auto* memory = static_cast<char*>(texts.obtain(bytes));
    // out_of_memory never returns, so memory is non-null below.
    if (memory == nullptr) {
        char message[64];
        std::snprintf(message, sizeof message, "分配 %zu 字节内存失败!", bytes);
        texts.out_of_memory(message);
    }
    memory[bytes - 1] = '\0';
    return Text(memory, bytes - 1);
}

Text concatenate(TextAllocator& texts, std::initializer_list<std::string_view> parts) {
    std::size_t total = 1;
    for (const std::string_view part : parts) total += part.size();
    Text result = allocate_text(texts, total);
    char* out = result.data();
    for (const std::string_view part : parts) {
        // An empty part may carry a null pointer, which memcpy must not be given.
        if (!part.empty()) std::memcpy(out, part.data(), part.size());
        out += part.size();
    }
    return result;
}

}  // namespace nubeko

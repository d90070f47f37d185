// Colours arbitrary lines in arbitrary start states: the blocks must come in ascending order and
// lie inside the line, and the state without blocks must equal the state with them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ocx/formeditor/core/HtmlColouring.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t cookie =
        static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
        (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    // Two bytes a character, lines cut at 0x000A.
    std::u16string text;
    for (std::size_t i = 4; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string_view line(text.data() + start, end - start);
        std::vector<lumira::TextBlock> blocks;
        const std::uint32_t next = lumira::ParseHtmlLine(cookie, line, &blocks);
        if (lumira::ParseHtmlLine(cookie, line, nullptr) != next) std::abort();
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            if (blocks[k].charPos < 0 || blocks[k].charPos > static_cast<int>(line.size()))
                std::abort();
            if (k > 0 && blocks[k].charPos <= blocks[k - 1].charPos) std::abort();
        }
        cookie = next;
        start = end + 1;
    }
    return 0;
}

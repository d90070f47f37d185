// Guards arbitrary pages: every page the guard accepts must come back byte for byte, and no
// block may count as missing from its own protected form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ocx/formeditor/core/MarkupGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    lumira::CMarkupGuard guard("0123456789abcdef");
    const auto protectedPage = guard.Protect(page);
    if (!protectedPage) return 0;
    if (guard.Unprotect(*protectedPage) != page) std::abort();
    if (!guard.MissingBlocks(*protectedPage).empty()) std::abort();
    return 0;
}

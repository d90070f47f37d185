/*
 * Checks bytes for UTF-8 and converts a page between its own text and the guarded text given to
 * the engine. Load keeps the original and the guard that Text and MissingBlocks use later, and
 * forgets the previous serialisation, so Loaded must come after Load.
 */
#include "ocx/formeditor/core/DesignPage.h"

#include <cstdint>

namespace lumira {

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t min = 0;
        std::uint32_t value = 0;
        if ((b & 0xE0) == 0xC0) {
            length = 2, min = 0x80, value = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, min = 0x800, value = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, value = b & 0x07;
        } else {
            return false;
        }
        // Stops at a sequence cut off by the end, before bytes past it are read.
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<std::uint8_t>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            value = (value << 6) | (c & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string CDesignPage::Load(std::string_view original) {
    m_original = std::string(original);
    m_serialisedAtLoad.reset();
    for (;;) {
        if (std::optional<std::string> guarded = m_guard.Protect(original)) return *guarded;
        // Tries another nonce when Protect gives no result. The guard that succeeded stays in
        // m_guard, since Unprotect works on its placeholders.
        m_guard = CMarkupGuard(CMarkupGuard::NewNonce());
    }
}

std::string CDesignPage::Text(std::string_view serialised) const {
    if (m_serialisedAtLoad && *m_serialisedAtLoad == serialised) return m_original;
    return m_guard.Unprotect(serialised);
}

std::vector<std::string> CDesignPage::MissingBlocks(std::string_view serialised) const {
    return m_guard.MissingBlocks(serialised);
}

}  // namespace lumira

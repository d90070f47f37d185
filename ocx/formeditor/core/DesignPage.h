// A page in the design view: the text handed to the browser engine (server script guarded), and
// the text to save or show as source after the engine serialised it again. A page the user did
// not change (serialisation as right after its load) gives back its loaded text byte for byte;
// after an edit every server script block is back in place and the attribute names spelt as
// before.
//
// Thread safety: one per loaded page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocx/formeditor/core/MarkupGuard.h"

namespace lumira {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

class CDesignPage {
public:
    // The page for the engine, placeholders with a fresh nonce in place of the blocks.
    std::string Load(std::string_view original);
    // The engine's serialisation right after the load.
    void Loaded(std::string_view serialised) { m_serialisedAtLoad = std::string(serialised); }
    // The page's text for a serialisation of now: the loaded text while unchanged.
    std::string Text(std::string_view serialised) const;
    // The server script blocks an edit removed, in page order.
    std::vector<std::string> MissingBlocks(std::string_view serialised) const;

private:
    std::string m_original;
    std::optional<std::string> m_serialisedAtLoad;
    CMarkupGuard m_guard{CMarkupGuard::NewNonce()};
};

}  // namespace lumira

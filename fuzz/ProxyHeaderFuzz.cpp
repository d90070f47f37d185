// Reads arbitrary bytes as a balancer's PROXY header: no read outside them, a whole header is
// never longer than the bytes or the limit, every prefix of a whole header is incomplete, and a
// named address reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "server/shell/ProxyHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tessaron::server::ProxyHeaderState;
    const std::span<const std::uint8_t> bytes(data, size);
    tessaron::server::ProxyHeader header;
    const ProxyHeaderState state = tessaron::server::ParseProxyHeader(bytes, header);
    if (state != ProxyHeaderState::kComplete) return 0;
    if (header.length == 0 || header.length > size ||
        header.length > tessaron::server::kMaxProxyHeader)
        std::abort();
    for (std::size_t n = 0; n < header.length; ++n) {
        tessaron::server::ProxyHeader partial;
        if (tessaron::server::ParseProxyHeader(bytes.first(n), partial) !=
            ProxyHeaderState::kIncomplete)
            std::abort();
    }
    if (!header.source.empty() &&
        tessaron::server::NormalizeAddress(header.source) != header.source)
        std::abort();
    return 0;
}

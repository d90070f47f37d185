// Little-endian reading and writing of the integers and doubles of the packed forms. Every
// multi-byte value on the wire and in package images goes through these helpers, so the byte
// order does not depend on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/text/Types.h"

namespace tessaron::wire {

inline void PutU16(BYTE* p, std::uint16_t v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline std::uint16_t GetU16(const BYTE* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void PutU32(BYTE* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
inline std::uint32_t GetU32(const BYTE* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline void PutI32(BYTE* p, std::int32_t v) {
    PutU32(p, static_cast<std::uint32_t>(v));
}
inline std::int32_t GetI32(const BYTE* p) {
    return static_cast<std::int32_t>(GetU32(p));
}
inline void PutU64(BYTE* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
inline std::uint64_t GetU64(const BYTE* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
// The bits of a floating-point value and back (memcpy, as std::bit_cast does; the browser's
// standard library has no std::bit_cast).
template <typename To, typename From>
inline To BitsAs(const From& from) {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof(To));
    return to;
}
inline void PutF64(BYTE* p, double v) {
    PutU64(p, BitsAs<std::uint64_t>(v));
}
inline double GetF64(const BYTE* p) {
    return BitsAs<double>(GetU64(p));
}
inline void PutF32(BYTE* p, float v) {
    PutU32(p, BitsAs<std::uint32_t>(v));
}
inline float GetF32(const BYTE* p) {
    return BitsAs<float>(GetU32(p));
}

}  // namespace tessaron::wire

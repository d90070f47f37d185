// The error and event codes of the system as constants (tessaron::kErr..., tessaron::kEvent...),
// made from the one table ErrorCodes.def. A code is added there, with its texts in both
// catalogues; nowhere else declares one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/text/Types.h"

namespace tessaron {

#define TESSARON_ERROR_CODE(name, number, inserts) inline constexpr DWORD name = number;
#include "foundation/protocol/ErrorCodes.def"
#undef TESSARON_ERROR_CODE

// One line of the table, for the checks and for the catalogue test.
struct ErrorCode {
    DWORD number;
    const char* name;
    int inserts;  // the texts take %1..%inserts
};

inline constexpr ErrorCode kErrorCodes[] = {
#define TESSARON_ERROR_CODE(name, number, inserts) {number, #name, inserts},
#include "foundation/protocol/ErrorCodes.def"
#undef TESSARON_ERROR_CODE
};

namespace errorcodes {

// True when no two lines of a table share a number (two lines of one name do not compile).
template <std::size_t N>
constexpr bool EveryNumberHasOneName(const ErrorCode (&codes)[N]) {
    std::array<DWORD, N> numbers{};
    for (std::size_t i = 0; i < N; ++i) numbers[i] = codes[i].number;
    std::sort(numbers.begin(), numbers.end());
    return std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
}

// True when every code is an error or event of the server (0xC002....) or of the client side
// (0xC003....) and its texts take 0 to 99 inserts.
template <std::size_t N>
constexpr bool EveryCodeInItsRange(const ErrorCode (&codes)[N]) {
    for (const ErrorCode& code : codes) {
        const DWORD family = code.number & 0xFFFF0000u;
        if ((family != 0xC0020000u && family != 0xC0030000u) || code.inserts < 0 ||
            code.inserts > 99)
            return false;
    }
    return true;
}

}  // namespace errorcodes

static_assert(errorcodes::EveryNumberHasOneName(kErrorCodes),
              "ErrorCodes.def: a number has two names; keep one");
static_assert(errorcodes::EveryCodeInItsRange(kErrorCodes),
              "ErrorCodes.def: a code outside 0xC002..../0xC003.... or with a wrong insert count");

}  // namespace tessaron

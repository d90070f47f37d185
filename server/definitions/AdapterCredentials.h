// The passwords of outside systems that adapter nodes keep in their connection text
// (NODE_SPM2, "...;uid=..;pwd=.."): sealed at rest with the server's adapter key, opened for
// sessions that hold the flow right and for the runtime's adapters, blanked for everyone else.
//
// A stored value is "pwd=" followed by kSealMark and the sealed text. A value without the mark
// (stored before sealing existed, or by hand) is read as it stands; it is sealed at the next
// save. Sealing never runs twice over a value that is already sealed with the key.
//
// Thread-safety: the key is loaded once per server home under a lock; the worker and the timer
// thread may call everything here.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/Node.h"
#include "platform/text/String.h"

namespace tessaron::server {

// The key file in the server home (created at the first start, readable by the owner only).
inline constexpr const char* kAdapterKeyFile = "adapter.key";
// Marks a sealed password value.
inline constexpr const char16_t* kSealMark = u"sealed1:";

// Loads or creates the adapter key of the server home; false when that fails.
bool EnsureAdapterKey(const std::filesystem::path& home);

// Whether the node's connection text can hold credentials (an adapter node of a type whose
// connection text is a list of key=value pairs).
bool HoldsCredentials(const CBNode& node);

// Seals every password value of the node's connection text. Throws kErrAdapterKey when the key
// is not available and there is a value to seal.
void SealCredentials(const std::filesystem::path& home, CBNode& node);

// Opens every sealed password value (a value that does not open stays as stored).
void OpenCredentials(const std::filesystem::path& home, CBNode& node);

// Empties every password value.
void BlankCredentials(CBNode& node);

// The node as a session may see it: opened when it holds the flow right, else blanked.
void CredentialsForSession(const std::filesystem::path& home, CBNode& node, bool flowRight);

}  // namespace tessaron::server

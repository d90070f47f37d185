#include "server/definitions/AdapterCredentials.h"

#include <map>
#include <mutex>
#include <optional>

#include "foundation/records/BFunc.h"
#include "foundation/records/BPException.h"
#include "foundation/records/KeyValueList.h"
#include "platform/auth/SecretBox.h"

namespace tessaron::server {

namespace {

constexpr LONG kAdapterNode = 10;
constexpr int kWebAdapter = 2;

std::mutex g_keysMutex;
std::map<std::filesystem::path, std::string>& Keys() {
    static auto* keys = new std::map<std::filesystem::path, std::string>();
    return *keys;
}

std::optional<std::string> KeyFor(const std::filesystem::path& home) {
    std::lock_guard lock(g_keysMutex);
    auto it = Keys().find(home);
    if (it != Keys().end()) return it->second;
    auto key = LoadOrCreateSecretKey(home / kAdapterKeyFile);
    if (key) Keys().emplace(home, *key);
    return key;
}

bool IsPasswordKey(CString key) {
    key.Trim();
    return key.CompareNoCase(CString(u"pwd")) == 0 || key.CompareNoCase(CString(u"password")) == 0;
}

// Calls edit(value, braced) on the value of every password piece of a key=value list and puts
// the list back together around it. `braced` tells whether the stored value stood in braces and
// may be set to keep the new value braced; values that need braces get them anyway.
template <class Edit>
CString EditPasswords(const CString& text, Edit edit) {
    const std::string utf8 = text.ToUtf8();
    std::string out;
    std::size_t copied = 0;
    for (const tessaron::record::KeyValuePiece& piece : tessaron::record::SplitKeyValueList(utf8)) {
        if (!piece.hasValue || !IsPasswordKey(piece.key)) continue;
        bool braced = piece.braced;
        const CString value = edit(piece.value, braced);
        out += utf8.substr(copied, piece.valueBegin - copied);
        out += tessaron::record::QuoteListValue(value, braced && !value.IsEmpty()).ToUtf8();
        copied = piece.valueEnd;
    }
    out += utf8.substr(copied);
    return CString::FromUtf8(out);
}

bool IsSealed(const CString& value) {
    return value.Left(CString(kSealMark).GetLength()) == kSealMark;
}

std::optional<CString> Open(const std::string& key, const CString& value) {
    if (!IsSealed(value)) return std::nullopt;
    auto plain = OpenSealedSecret(key, value.Mid(CString(kSealMark).GetLength()).ToUtf8());
    if (!plain) return std::nullopt;
    return CString::FromUtf8(*plain);
}

}  // namespace

bool EnsureAdapterKey(const std::filesystem::path& home) {
    return KeyFor(home).has_value();
}

bool HoldsCredentials(const CBNode& node) {
    return node.NODE_NodeType == kAdapterNode && node.GetADType() != kWebAdapter;
}

void SealCredentials(const std::filesystem::path& home, CBNode& node) {
    if (!HoldsCredentials(node)) return;
    std::optional<std::string> key;
    node.NODE_SPM2 = EditPasswords(node.NODE_SPM2, [&](const CString& value, bool& braced) {
        if (value.IsEmpty()) return value;
        if (!key) key = KeyFor(home);
        if (!key) {
            throw CBPException(kErrAdapterKey, node.NODE_NodeName,
                               CString::FromUtf8((home / kAdapterKeyFile).string()));
        }
        if (Open(*key, value)) return value;  // already sealed with this key: braced as it was
        // The sealed text stays braced when its clear text needed braces.
        braced = tessaron::record::QuoteListValue(value) != value;
        return CString(kSealMark) + CString::FromUtf8(SealSecret(*key, value.ToUtf8()));
    });
}

void OpenCredentials(const std::filesystem::path& home, CBNode& node) {
    if (!HoldsCredentials(node)) return;
    std::optional<std::string> key;
    node.NODE_SPM2 = EditPasswords(node.NODE_SPM2, [&](const CString& value, bool& braced) {
        if (!IsSealed(value)) return value;
        if (!key) key = KeyFor(home);
        if (!key) return value;
        std::optional<CString> plain = Open(*key, value);
        if (!plain) return value;
        braced = false;  // the clear text is braced when it needs it
        return *plain;
    });
}

void BlankCredentials(CBNode& node) {
    if (!HoldsCredentials(node)) return;
    node.NODE_SPM2 = EditPasswords(node.NODE_SPM2, [](const CString&, bool&) { return CString(); });
}

void CredentialsForSession(const std::filesystem::path& home, CBNode& node, bool flowRight) {
    if (flowRight) {
        OpenCredentials(home, node);
    } else {
        BlankCredentials(node);
    }
}

}  // namespace tessaron::server

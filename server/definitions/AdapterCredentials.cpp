#include "server/definitions/AdapterCredentials.h"

#include <map>
#include <mutex>
#include <optional>

#include "foundation/records/BPException.h"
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

// Calls edit(value) on the value of every password piece of a key=value list and puts the list
// back together with its own separators (";" pieces, or "," pieces in a rest without ";", as
// the lists are read).
template <class Edit>
CString EditPasswords(const CString& text, Edit edit) {
    CString out;
    CString rest = text;
    while (!rest.IsEmpty()) {
        int cut = rest.Find(u';');
        if (cut < 0) cut = rest.Find(u',');
        CString piece = cut < 0 ? rest : rest.Left(cut);
        const CString separator = cut < 0 ? CString() : rest.Mid(cut, 1);
        rest = cut < 0 ? CString() : rest.Mid(cut + 1);
        const int equals = piece.Find(u'=');
        if (equals >= 0 && IsPasswordKey(piece.Left(equals))) {
            CString value = piece.Mid(equals + 1);
            value.TrimLeft();
            piece = piece.Left(equals + 1) + edit(value);
        }
        out += piece;
        out += separator;
    }
    return out;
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
    node.NODE_SPM2 = EditPasswords(node.NODE_SPM2, [&](const CString& value) {
        if (value.IsEmpty()) return value;
        if (!key) key = KeyFor(home);
        if (!key) {
            throw CBPException(kErrAdapterKey, node.NODE_NodeName,
                               CString::FromUtf8((home / kAdapterKeyFile).string()));
        }
        if (Open(*key, value)) return value;  // already sealed with this key
        return CString(kSealMark) + CString::FromUtf8(SealSecret(*key, value.ToUtf8()));
    });
}

void OpenCredentials(const std::filesystem::path& home, CBNode& node) {
    if (!HoldsCredentials(node)) return;
    std::optional<std::string> key;
    node.NODE_SPM2 = EditPasswords(node.NODE_SPM2, [&](const CString& value) {
        if (!IsSealed(value)) return value;
        if (!key) key = KeyFor(home);
        if (!key) return value;
        return Open(*key, value).value_or(value);
    });
}

void BlankCredentials(CBNode& node) {
    if (!HoldsCredentials(node)) return;
    node.NODE_SPM2 = EditPasswords(node.NODE_SPM2, [](const CString&) { return CString(); });
}

void CredentialsForSession(const std::filesystem::path& home, CBNode& node, bool flowRight) {
    if (flowRight) {
        OpenCredentials(home, node);
    } else {
        BlankCredentials(node);
    }
}

}  // namespace tessaron::server

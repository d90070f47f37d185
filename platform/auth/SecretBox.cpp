/*
 * Keeps a secret key in a file and uses it to seal and open short texts with libsodium. The key
 * from LoadOrCreateSecretKey is what the other two functions expect. Sealing packs nonce,
 * authentication tag and cipher text into one buffer and encodes it; opening undoes these steps in
 * reverse and gives nothing at the first that fails.
 */
#include "platform/auth/SecretBox.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/auth/Secret.h"

namespace tessaron {
namespace {

// sodium_init returns 1 when the library already runs, so repeated calls pass.
void InitSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

}  // namespace

std::optional<std::string> LoadOrCreateSecretKey(const std::filesystem::path& file) {
    InitSodium();
    std::error_code ec;
    // symlink_status looks at the link itself: a dangling link counts as existing, so no key is
    // written, and the regular file test below refuses it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        std::string key(kSecretKeyBytes, '\0');
        randombytes_buf(key.data(), key.size());
        // A second process may have created it meanwhile: then its key is read below.
        WriteOwnerOnlyFile(file, key);
        sodium_memzero(key.data(), key.size());
    }
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec)))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size has to match exactly; a newline added by an editor makes 33 bytes and the key is
    // refused.
    if (key.size() != kSecretKeyBytes) return std::nullopt;
    return key;
}

std::string SealSecret(std::string_view key, std::string_view plain) {
    InitSodium();
    if (key.size() != crypto_secretbox_KEYBYTES)
        throw std::invalid_argument("secret key of the wrong size");
    // Five characters of plain text take 24 + 16 + 5 = 45 bytes, which become 60 characters of
    // base64.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key.data()));
    // The encoded length includes a closing zero, which the resize below cuts off again.
    std::string text(sodium_base64_encoded_len(box.size(), kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), kVariant);
    text.resize(text.find('\0'));
    return text;
}

std::optional<std::string> OpenSealedSecret(std::string_view key, std::string_view sealed) {
    InitSodium();
    if (key.size() != crypto_secretbox_KEYBYTES || sealed.empty()) return std::nullopt;
    // Decoded base64 is shorter than its text, so this is room enough.
    std::vector<unsigned char> box(sealed.size());
    size_t length = 0;
    // The minimum of 40 bytes, which an empty plain text gives, keeps the subtractions below from
    // wrapping round.
    if (sodium_base642bin(box.data(), box.size(), sealed.data(), sealed.size(), nullptr, &length,
                          nullptr, kVariant) != 0 ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    const unsigned char* nonce = box.data();
    const size_t cipherLength = length - crypto_secretbox_NONCEBYTES;
    std::string plain(cipherLength - crypto_secretbox_MACBYTES, '\0');
    // The tag is checked before anything is decrypted, so a wrong key or a changed byte ends here.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, cipherLength, nonce,
                                   reinterpret_cast<const unsigned char*>(key.data())) != 0) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace tessaron

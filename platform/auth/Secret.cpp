/*
 * Draws random text from getrandom, compares secrets, handles owner-only files and makes keyed
 * digests with libsodium. The functions share no state, so they can be called in any order. A
 * failing random source throws, while the file functions report failure by returning false.
 */
#include "platform/auth/Secret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/fs/FileMode.h"

namespace tessaron {

std::string RandomSecret(size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;  // 62
    // Bytes of 248 and above are dropped so that every character is equally likely (248 = 4 x 62).
    constexpr unsigned kLimit = 256 - 256 % kAlphabetSize;
    std::string out;
    std::vector<unsigned char> buffer(64);
    // A short read or dropped bytes only cost another round; a length of 0 returns an empty text
    // without touching the source.
    while (out.size() < length) {
        const ssize_t n = getrandom(buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot read the kernel's random source");
        }
        for (ssize_t i = 0; i < n && out.size() < length; ++i) {
            // Byte 61 gives '9', 62 wraps round to 'A', 247 gives '9' again, and 250 is skipped.
            if (buffer[i] < kLimit) out.push_back(kAlphabet[buffer[i] % kAlphabetSize]);
        }
    }
    return out;
}

std::string RandomHex(size_t bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<unsigned char> buffer(bytes);
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so each round
    // asks for the rest behind what is already filled.
    while (filled < bytes) {
        const ssize_t n = getrandom(buffer.data() + filled, bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot read the kernel's random source");
        }
        filled += static_cast<size_t>(n);
    }
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : buffer) {
        // High half first: 0xAF becomes "af".
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Unequal sizes set the result before the loop, so "key" against "ke" fails although the two
    // shared bytes match. Differences are gathered with OR, which no later equal byte can clear.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    // The volatile read keeps the compiler from ending the loop early.
    volatile unsigned char result = difference;
    return result == 0;
}

bool WriteOwnerOnlyFile(const std::filesystem::path& path, std::string_view content) {
    return CreateFileWithOwner(path, content, {.mode = 0600}, nullptr);
}

bool ReadOwnerOnlyFile(const std::filesystem::path& path, const std::string& what,
                       std::size_t maxBytes, std::string& content, std::string& error) {
    const std::string name = what + " " + path.string();
    // O_NOFOLLOW makes the open fail when the last part of the path is a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The checks ask the open descriptor and not the path, so they hold for the very file read
    // below even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = name + " is not a regular file";
        return false;
    }
    // One bit for group or others is enough to refuse: 0640 leaves 040, while 0600 and 0400 leave
    // 0.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        ::close(fd);
        error = name +
                " may be read or written by others than its owner; allow its owner alone "
                "(chmod 600)";
        return false;
    }
    content.clear();
    char buffer[512];
    ssize_t n;
    // Reading stops once the limit is passed, so a huge file is not loaded whole. With maxBytes
    // 100 and a file of 600 bytes, one read brings 512, which are then cut to 101.
    while (content.size() <= maxBytes && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (content.size() > maxBytes + 1) content.resize(maxBytes + 1);
    return true;
}

std::string KeyedDigestHex(std::string_view key, std::string_view message) {
    // The key of any length is first folded into one of the size the digest takes.
    unsigned char folded[crypto_generichash_KEYBYTES];
    crypto_generichash(folded, sizeof folded, reinterpret_cast<const unsigned char*>(key.data()),
                       key.size(), nullptr, 0);
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       folded, sizeof folded);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

}  // namespace tessaron

/*
 * Loads a certificate chain and a private key into a throwaway OpenSSL server context and turns
 * the first step that fails into a message.
 */
#include "platform/http/TlsPair.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

namespace tessaron {
namespace {

// OpenSSL's reason for the last failure, its error queue emptied.
std::string LastError() {
    // ERR_get_error removes the oldest entry on each call, so the loop ends with the newest one in
    // last, or with 0 when the queue was empty.
    unsigned long code = 0, last = 0;
    while ((code = ERR_get_error()) != 0) last = code;
    if (last == 0) return "unknown error";
    // Null for a code that OpenSSL has no text for, and null must not reach std::string.
    const char* reason = ERR_reason_error_string(last);
    return reason ? reason : "unknown error";
}

}  // namespace

std::string CheckTlsPair(const std::string& certificateFile, const std::string& keyFile) {
    // The queue belongs to the thread and may still hold errors of earlier OpenSSL calls.
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()),
                                                              SSL_CTX_free);
    if (!context) return "cannot make a TLS context: " + LastError();
    if (SSL_CTX_use_certificate_chain_file(context.get(), certificateFile.c_str()) != 1)
        return "the certificate " + certificateFile + " cannot be used: " + LastError();
    if (SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return "the key " + keyFile + " cannot be used: " + LastError();
    if (SSL_CTX_check_private_key(context.get()) != 1)
        return "the key " + keyFile + " does not match the certificate " + certificateFile + ": " +
               LastError();
    return {};
}

}  // namespace tessaron

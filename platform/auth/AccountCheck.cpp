/*
 * Runs one complete PAM transaction per password check: start, authenticate, account check, end.
 * PAM asks for the password through a callback, which reaches it by a pointer to a struct on the
 * checking function's stack. Nothing outlives the call, and any status other than success comes
 * out as plain false.
 */
#include "platform/auth/AccountCheck.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/system/SystemInfo.h"

namespace tessaron {
namespace {

// Borrows the caller's password; it must stay alive until pam_end has returned.
struct Conversation {
    const std::string* password;
};

// Answers every echo-off prompt with the password; other prompts get empty answers and
// messages are ignored. PAM frees the answers.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses,
             void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    // Must come from the malloc family because PAM frees it. The zeroing matters too: entries for
    // plain messages keep a null resp and a zero return code.
    auto* replies = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (replies == nullptr) return PAM_BUF_ERR;
    const auto* conversation = static_cast<const Conversation*>(data);
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
            // The conditional yields a temporary string, which this reference keeps alive until
            // the end of the loop step, past the strdup.
            const std::string& text =
                style == PAM_PROMPT_ECHO_OFF ? *conversation->password : std::string();
            replies[i].resp = strdup(text.c_str());
            if (replies[i].resp == nullptr) {
                // On failure PAM receives no answers, so those made so far are wiped and freed
                // here; null entries belong to messages that needed none.
                for (int j = 0; j < i; ++j) {
                    if (replies[j].resp != nullptr) {
                        std::memset(replies[j].resp, 0, std::strlen(replies[j].resp));
                        std::free(replies[j].resp);
                    }
                }
                std::free(replies);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// Replaces PAM's own failure delay: the server runs every request on one thread.
void NoDelay(int, unsigned, void*) {}

}  // namespace

std::string DefaultPamConfigDir() {
    return (ProgramFolder() / "pam").string();
}

bool CheckAccountPassword(const PamSettings& settings, const std::string& user,
                          const std::string& password) {
    if (user.empty() || password.empty()) return false;
    // A NUL inside either text would be cut by PAM's C strings and check another value.
    if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
        return false;
    Conversation conversation{&password};
    const pam_conv conv{&Converse, &conversation};
    pam_handle_t* handle = nullptr;
    // A null folder makes PAM use its default one.
    const char* confdir = settings.configDir.empty() ? nullptr : settings.configDir.c_str();
    int status = pam_start_confdir(settings.service.c_str(), user.c_str(), &conv, confdir, &handle);
    if (status != PAM_SUCCESS) {
        if (handle != nullptr) pam_end(handle, status);
        return false;
    }
    void (*delay)(int, unsigned, void*) = &NoDelay;
    // Set before authenticating, since the delay would take place in there. The function pointer
    // travels as a data pointer, the form pam_set_item takes.
    pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(delay));
    status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // A right password is not enough: the account check can still refuse, for example, an expired
    // account. It runs only after authentication succeeded, so the first failure stays in status.
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // Ends the transaction on success and failure alike, handing PAM the last status for its
    // cleanup.
    pam_end(handle, status);
    return status == PAM_SUCCESS;
}

}  // namespace tessaron

// Test helper: a local Linux account with a known password, created with useradd and
// chpasswd and deleted again by the destructor. Needs root; Available() says why not.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessaron {

class TempAccount {
public:
    TempAccount(const std::string& prefix, const std::string& password) {
        if (geteuid() != 0) {
            m_reason =
                "not running as root: only root can create accounts and check their passwords";
            return;
        }
        if (std::system(
                "command -v useradd >/dev/null 2>&1 && command -v chpasswd >/dev/null 2>&1") != 0) {
            m_reason = "useradd or chpasswd is missing";
            return;
        }
        m_name = prefix + std::to_string(getpid());
        // useradd refuses while another process holds the passwd lock: try a few times.
        bool created = false;
        for (int attempt = 0; attempt < 20 && !created; ++attempt) {
            created = Run("useradd -M -s /usr/sbin/nologin " + m_name);
            if (!created) usleep(100000);
        }
        if (!created) {
            m_reason = "useradd failed for " + m_name;
            m_name.clear();
            return;
        }
        bool set = false;
        for (int attempt = 0; attempt < 20 && !set; ++attempt) {
            set = Run("echo '" + m_name + ":" + password + "' | chpasswd");
            if (!set) usleep(100000);
        }
        if (!set) m_reason = "chpasswd failed for " + m_name;
    }
    ~TempAccount() {
        if (m_name.empty()) return;
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (Run("userdel " + m_name)) break;
            usleep(100000);
        }
    }
    TempAccount(const TempAccount&) = delete;
    TempAccount& operator=(const TempAccount&) = delete;

    bool Available() const { return m_reason.empty(); }
    const std::string& Reason() const { return m_reason; }
    const std::string& Name() const { return m_name; }

private:
    static bool Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string m_name;
    std::string m_reason;
};

}  // namespace tessaron

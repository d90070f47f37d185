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
            reason_ =
                "not running as root: only root can create accounts and check their passwords";
            return;
        }
        if (std::system(
                "command -v useradd >/dev/null 2>&1 && command -v chpasswd >/dev/null 2>&1") != 0) {
            reason_ = "useradd or chpasswd is missing";
            return;
        }
        name_ = prefix + std::to_string(getpid());
        // useradd refuses while another process holds the passwd lock: try a few times.
        bool created = false;
        for (int attempt = 0; attempt < 20 && !created; ++attempt) {
            created = Run("useradd -M -s /usr/sbin/nologin " + name_);
            if (!created) usleep(100000);
        }
        if (!created) {
            reason_ = "useradd failed for " + name_;
            name_.clear();
            return;
        }
        bool set = false;
        for (int attempt = 0; attempt < 20 && !set; ++attempt) {
            set = Run("echo '" + name_ + ":" + password + "' | chpasswd");
            if (!set) usleep(100000);
        }
        if (!set) reason_ = "chpasswd failed for " + name_;
    }
    ~TempAccount() {
        if (name_.empty()) return;
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (Run("userdel " + name_)) break;
            usleep(100000);
        }
    }
    TempAccount(const TempAccount&) = delete;
    TempAccount& operator=(const TempAccount&) = delete;

    bool Available() const { return reason_.empty(); }
    const std::string& Reason() const { return reason_; }
    const std::string& Name() const { return name_; }

private:
    static bool Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string name_;
    std::string reason_;
};

}  // namespace tessaron

// Test fixtures: the peers of the data adapters on 127.0.0.1.
//
//   FtpServer   Debian's python3-pyftpdlib under /usr/bin/python3, serving a temporary folder to
//               one user; its sub-folder "locked" refuses uploads. A list-only server knows no
//               MLSD (clients fall back to LIST) and answers LIST in a folder holding a file
//               ".listing" with that file's lines, as other servers would write them.
//   HttpServer  written here: answers every request with the status it is given (or, silent,
//               never answers) and keeps what it received.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/testing/TempFolder.h"
#include "platform/inet/testing/PeerProcess.h"
#include "platform/net/testing/LoopbackPort.h"

namespace tessaron::testing {

enum class FtpListing { Mlsd, ListOnly };

class FtpServer {
public:
    FtpServer(const std::string& user = "ada", const std::string& password = "s3cret",
              FtpListing listing = FtpListing::Mlsd);

    bool Ok() const { return m_process && m_process->Port() != 0; }
    std::string Error() const { return m_process ? m_process->Error() : "not started"; }
    unsigned Port() const { return m_process ? m_process->Port() : 0; }
    // The folder served as the user's root.
    const std::string& Root() const { return m_root; }
    // The content of a file below the root; empty when it does not exist.
    std::string FileAt(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

private:
    TempFolder m_folder;
    std::string m_root;
    std::unique_ptr<PeerProcess> m_process;
};

struct HttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string Header(const std::string& name) const;  // first of that name, ignoring case
};

class HttpServer {
public:
    // Answers every request with `status`; a silent server accepts and reads but never answers.
    explicit HttpServer(int status = 200, bool silent = false);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool Ok() const { return m_port != 0; }
    unsigned Port() const { return m_port; }
    void SetStatus(int status);
    std::vector<HttpRequest> Requests() const;

private:
    void Run();
    void Serve(int fd);

    LoopbackListener m_listener;
    int m_wake[2] = {-1, -1};
    unsigned m_port = 0;
    bool m_silent;
    mutable std::mutex m_mutex;
    int m_status;
    std::vector<HttpRequest> m_requests;
    std::thread m_thread;
};

}  // namespace tessaron::testing

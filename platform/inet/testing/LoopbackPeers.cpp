/*
 * Provides two peers that tests talk to over loopback: an FTP server run as a child process over a
 * temporary folder, and an HTTP server run on a thread of the test itself. The HTTP thread accepts
 * one connection at a time, reads one request, stores it and then replies or holds the connection.
 * The stored requests and the status are shared with the test's thread under one mutex. A pipe
 * watched by each poll lets the destructor end the thread, whatever it is waiting for.
 */
#include "platform/inet/testing/LoopbackPeers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessaron::testing {
namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

FtpServer::FtpServer(const std::string& user, const std::string& password, FtpListing listing) {
    m_root = (m_folder / "root").string();
    // This creates the root as well as "in", before the peer starts with the root as its argument.
    std::filesystem::create_directories(m_root + "/in");
    std::vector<std::string> argv{kDebianPython, TESSARON_FTP_SERVER_SCRIPT, m_root, user,
                                  password};
    if (listing == FtpListing::ListOnly) argv.emplace_back("list-only");
    m_process = std::make_unique<PeerProcess>(argv);
}

std::string FtpServer::FileAt(const std::string& relative) const {
    std::ifstream in(m_root + "/" + relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FtpServer::Exists(const std::string& relative) const {
    return std::filesystem::exists(m_root + "/" + relative);
}

std::string HttpRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (Lower(key) == Lower(name)) return value;
    // A missing header and one with an empty value look the same to the caller.
    return {};
}

HttpServer::HttpServer(int status, bool silent) : m_silent(silent), m_status(status) {
    // After a failure here the port stays 0, so Ok() is false, and no thread exists for the
    // destructor to join.
    if (!m_listener.Listening() || ::pipe2(m_wake, O_CLOEXEC) != 0) return;
    m_port = m_listener.Port();
    m_thread = std::thread([this] { Run(); });
}

HttpServer::~HttpServer() {
    if (m_wake[1] >= 0) {
        // The byte is never read, so the pipe stays readable: Serve sees it and returns, then Run
        // sees it too and ends.
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &stop, 1);
    }
    // The join comes before the closing because the thread still polls the pipe.
    if (m_thread.joinable()) m_thread.join();
    for (int fd : {m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

void HttpServer::SetStatus(int status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
}

std::vector<HttpRequest> HttpServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpServer::Run() {
    for (;;) {
        pollfd fds[2] = {{m_listener.Fd(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // The stop signal is checked before accepting, so a waiting connection cannot delay the
        // end.
        if (fds[1].revents) return;
        const int fd = m_listener.Accept();
        if (fd < 0) continue;
        Serve(fd);
        ::close(fd);
    }
}

void HttpServer::Serve(int fd) {
    std::string data;
    std::size_t headerEnd = std::string::npos;
    std::size_t wanted = 0;
    // Read the head, then as much body as Content-Length says (bounded by the peer closing or
    // the server stopping).
    for (;;) {
        // The 4 is the blank line's CR LF CR LF: with the head ending at offset 60 and a length of
        // 5, 69 bytes are needed.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + wanted) break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        data.append(buf, static_cast<std::size_t>(n));
        if (headerEnd == std::string::npos &&
            (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = Lower(data.substr(0, headerEnd));
            const std::size_t cl = head.find("\r\ncontent-length:");
            // The 17 skips the CR LF and "content-length:"; strtoul passes over the spaces that
            // follow. Without the header, wanted stays 0 and the body is empty.
            if (cl != std::string::npos) wanted = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
        }
    }
    HttpRequest request;
    std::istringstream head(data.substr(0, headerEnd));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    first >> request.method >> request.target;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // For a value of spaces only the search gives npos, and erase then empties it.
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line.substr(0, colon), value);
    }
    request.body = data.substr(headerEnd + 4, wanted);
    int status;
    {
        // The request is stored before the reply goes out, so a client that has its answer finds
        // the request in Requests().
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        status = m_status;
    }
    if (m_silent) {
        // Hold the connection until the client gives up or the server stops.
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) >= 0 && !fds[1].revents) {
            char buf[256];
            if (::read(fd, buf, sizeof buf) <= 0) return;
        }
        return;
    }
    // The length 2 is that of "ok". Location goes out with every status, so a redirect status has
    // a target.
    const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                              " Status\r\nContent-Length: 2\r\nConnection: close\r\n"
                              "Location: http://127.0.0.1/elsewhere\r\n\r\nok";
    [[maybe_unused]] const ssize_t n = ::write(fd, reply.data(), reply.size());
}

}  // namespace tessaron::testing

#include "platform/inet/Transfer.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tessaron::inet {
namespace {

constexpr std::size_t kMaxResponse = 1024;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(char* s) const { curl_free(s); }
    void operator()(std::FILE* f) const { std::fclose(f); }
};
template <class T>
using Owned = std::unique_ptr<T, CurlDeleter>;

std::string Part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    Owned<char> owned(raw);
    return raw;
}

bool HasControl(const CString& text) {
    return std::any_of(text.Str().begin(), text.Str().end(),
                       [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

// Parses into a URL handle; null when the text is no URL, even with the default scheme.
Owned<CURLU> Parse(const CString& text, const char* defaultScheme) {
    Owned<CURLU> url(curl_url());
    if (!url || HasControl(text)) return nullptr;
    const std::string utf8 = text.ToUtf8();
    if (curl_url_set(url.get(), CURLUPART_URL, utf8.c_str(), 0) == CURLUE_OK) return url;
    // Only a text without a scheme gets the default one.
    if (utf8.find("://") != std::string::npos) return nullptr;
    const std::string guessed = std::string(defaultScheme) + "://" + utf8;
    if (curl_url_set(url.get(), CURLUPART_URL, guessed.c_str(), 0) == CURLUE_OK) return url;
    return nullptr;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The URL for the transfer: the parsed address without login, query kept for HTTP.
std::string TransferUrl(CURLU* url) {
    curl_url_set(url, CURLUPART_USER, nullptr, 0);
    curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
    return Part(url, CURLUPART_URL);
}

long Clamp(long ms) {
    return std::clamp(ms, 100L, 3600L * 1000L);
}

void CommonOptions(CURL* h, char* error, const TransferLimits& limits, const char* protocols) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Clamp(limits.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, Clamp(limits.totalTimeoutMs));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "kaServer");
}

CString ErrorText(CURLcode rc, const char* error) {
    std::string text = curl_easy_strerror(rc);
    if (error[0] != '\0' && text != error) text += ": " + std::string(error);
    return CString::FromUtf8(text);
}

bool IsConnectFailure(CURLcode rc) {
    return rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
           rc == CURLE_COULDNT_RESOLVE_PROXY;
}

// Keeps the last reply line of the server (FTP replies come through the header callback).
std::size_t KeepLastLine(char* data, std::size_t size, std::size_t count, void* user) {
    std::string& last = *static_cast<std::string*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) last = line.substr(0, kMaxResponse);
    return size * count;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

}  // namespace

InetError::InetError(Failure failure, CString message, CString response)
    : failure_(failure),
      message_(std::move(message)),
      response_(std::move(response)),
      what_(message_.ToUtf8()) {}

bool ParseUrl(const CString& text, const char* defaultScheme, UrlParts& parts) {
    GlobalInit();
    Owned<CURLU> url = Parse(text, defaultScheme);
    if (!url) return false;
    parts.scheme = Lower(Part(url.get(), CURLUPART_SCHEME));
    parts.host = Lower(Part(url.get(), CURLUPART_HOST));
    parts.port = Part(url.get(), CURLUPART_PORT);
    parts.path = Part(url.get(), CURLUPART_PATH);
    parts.query = Part(url.get(), CURLUPART_QUERY);
    return true;
}

CString SafeUrlText(const CString& text) {
    GlobalInit();
    if (Owned<CURLU> url = Parse(text, "http")) {
        std::string shown =
            Lower(Part(url.get(), CURLUPART_SCHEME)) + "://" + Part(url.get(), CURLUPART_HOST);
        const std::string port = Part(url.get(), CURLUPART_PORT);
        if (!port.empty()) shown += ":" + port;
        shown += Part(url.get(), CURLUPART_PATH);
        return CString::FromUtf8(shown);
    }
    CString shown = text;
    const int query = shown.Find(u'?');
    if (query >= 0) shown = shown.Left(query);
    const int at = shown.ReverseFind(u'@');
    if (at >= 0) {
        const int scheme = shown.Find(u"://");
        const int start = scheme >= 0 && scheme < at ? scheme + 3 : 0;
        shown = shown.Left(start) + shown.Mid(at + 1);
    }
    CString clean;
    for (char16_t c : shown.Str())
        if (c >= 0x20 && c != 0x7F) clean += c;
    return clean;
}

void FtpUpload(const FtpLogin& login, const CString& localPath, const CString& folder,
               const CString& remoteName, const TransferLimits& limits) {
    GlobalInit();
    Owned<CURLU> url = Parse(login.server, "ftp");
    if (!url) throw InetError(Failure::BadUrl, SafeUrlText(login.server));
    const std::string scheme = Lower(Part(url.get(), CURLUPART_SCHEME));
    if ((scheme != "ftp" && scheme != "ftps") || Part(url.get(), CURLUPART_HOST).empty())
        throw InetError(Failure::BadUrl, SafeUrlText(login.server));
    // A folder or name must not add FTP commands or leave the target folder.
    if (HasControl(folder)) throw InetError(Failure::Folder, u"The folder name is not valid.");
    if (remoteName.IsEmpty() || HasControl(remoteName) || remoteName.FindOneOf(u"/\\") >= 0 ||
        remoteName == u"." || remoteName == u"..")
        throw InetError(Failure::Upload, u"The file name is not valid.");

    Owned<std::FILE> file(std::fopen(localPath.ToUtf8().c_str(), "rb"));
    struct stat info {};
    if (!file || ::fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
        throw InetError(Failure::LocalFile, localPath);

    const std::string name = remoteName.ToUtf8();
    curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PATH, ("/" + name).c_str(), CURLU_URLENCODE);
    const std::string target = TransferUrl(url.get());

    Owned<CURL> curl(curl_easy_init());
    if (!curl) throw InetError(Failure::Init, CString());
    CURL* h = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    std::string lastLine;
    const std::string user = login.user.ToUtf8();
    const std::string password = login.password.ToUtf8();
    Owned<curl_slist> quote;
    if (!folder.IsEmpty()) {
        quote.reset(curl_slist_append(nullptr, ("CWD " + folder.ToUtf8()).c_str()));
        if (!quote) throw InetError(Failure::Init, CString());
    }
    CommonOptions(h, error, limits, "ftp,ftps");
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(h, CURLOPT_FTPPORT, "-");  // active mode
    curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, Clamp(limits.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    if (quote) curl_easy_setopt(h, CURLOPT_QUOTE, quote.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READDATA, file.get());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, KeepLastLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &lastLine);
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) return;
    const CString message = ErrorText(rc, error);
    const CString response = CString::FromUtf8(lastLine);
    switch (rc) {
        case CURLE_QUOTE_ERROR:
            throw InetError(Failure::Folder, message, response);
        case CURLE_UPLOAD_FAILED:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_REMOTE_DISK_FULL:
            throw InetError(Failure::Upload, message, response);
        default:
            throw InetError(IsConnectFailure(rc) ? Failure::Connect : Failure::Transfer, message,
                            response);
    }
}

long HttpPost(const CString& url, const std::string& body, const std::string& contentType,
              const TransferLimits& limits) {
    GlobalInit();
    Owned<CURLU> parsed = Parse(url, "http");
    if (!parsed) throw InetError(Failure::BadUrl, SafeUrlText(url));
    const std::string scheme = Lower(Part(parsed.get(), CURLUPART_SCHEME));
    if ((scheme != "http" && scheme != "https") || Part(parsed.get(), CURLUPART_HOST).empty())
        throw InetError(Failure::BadUrl, SafeUrlText(url));
    const std::string target = TransferUrl(parsed.get());

    Owned<CURL> curl(curl_easy_init());
    if (!curl) throw InetError(Failure::Init, CString());
    CURL* h = curl.get();
    Owned<curl_slist> headers(curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str()));
    if (!headers) throw InetError(Failure::Init, CString());
    char error[CURL_ERROR_SIZE] = {};
    CommonOptions(h, error, limits, "http,https");
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        throw InetError(IsConnectFailure(rc) ? Failure::Connect : Failure::Transfer,
                        ErrorText(rc, error));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

long HttpGetStatus(const CString& url, bool checkCertificate, const TransferLimits& limits) {
    GlobalInit();
    Owned<CURLU> parsed = Parse(url, "http");
    if (!parsed) throw InetError(Failure::BadUrl, SafeUrlText(url));
    const std::string scheme = Lower(Part(parsed.get(), CURLUPART_SCHEME));
    if ((scheme != "http" && scheme != "https") || Part(parsed.get(), CURLUPART_HOST).empty())
        throw InetError(Failure::BadUrl, SafeUrlText(url));
    const std::string target = TransferUrl(parsed.get());
    Owned<CURL> curl(curl_easy_init());
    if (!curl) throw InetError(Failure::Init, CString());
    CURL* h = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    CommonOptions(h, error, limits, "http,https");
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (!checkCertificate) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        throw InetError(IsConnectFailure(rc) ? Failure::Connect : Failure::Transfer,
                        ErrorText(rc, error));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace tessaron::inet

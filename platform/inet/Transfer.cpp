/*
 * Uploads files and lists folders over FTP and sends simple HTTP requests, all through libcurl's
 * blocking easy interface. An address is first parsed into a libcurl URL handle, its scheme and
 * host are checked, and only the text rebuilt from that handle, without login and fragment, is
 * given to the transfer. Each public call sets up its own handle, so calls share nothing but the
 * one-time library setup. Failures are thrown as InetError, whose Failure value tells which stage
 * went wrong; an HTTP error status is a result and not a failure.
 */
#include "platform/inet/Transfer.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tessaron::inet {
namespace {

// Bytes of a server's reply line that are kept for an error.
constexpr std::size_t kMaxResponse = 1024;

// Must run before any other libcurl call. The public functions reach it directly or through
// OpenFtp and HttpTarget, and call_once makes other threads wait until the setup is done.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One deleter for the handle types used here; the overload picks the matching release function.
// unique_ptr does not call it for null, so fclose never gets a null file.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(char* s) const { curl_free(s); }
    void operator()(std::FILE* f) const { std::fclose(f); }
};
template <class T>
using Owned = std::unique_ptr<T, CurlDeleter>;

// A missing part and an empty one both give an empty string. libcurl allocates the text, so it is
// copied into the result before `owned` frees it.
std::string Part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    Owned<char> owned(raw);
    return raw;
}

// Line breaks count as control characters; in an FTP command they would end the line and start
// another command.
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

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters stay intact.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The URL for the transfer: the parsed address without login, query kept for HTTP.
std::string TransferUrl(CURLU* url) {
    // Works on the caller's handle itself: login and fragment are gone from it afterwards, while
    // path and query stay.
    curl_url_set(url, CURLUPART_USER, nullptr, 0);
    curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
    return Part(url, CURLUPART_URL);
}

// From 100 ms to one hour. A limit of 0 becomes 100 and so never reaches libcurl, where a total
// timeout of 0 means no limit at all.
long Clamp(long ms) {
    return std::clamp(ms, 100L, 3600L * 1000L);
}

// libcurl keeps the pointer to `error` and writes to it during the transfer, so the caller has to
// keep an array of CURL_ERROR_SIZE bytes alive for that long.
void CommonOptions(CURL* h, char* error, const TransferLimits& limits, const char* protocols) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Clamp(limits.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, Clamp(limits.totalTimeoutMs));
    // A redirect is not followed; HTTP callers get its 3xx status back.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "kaServer");
}

CString ErrorText(CURLcode rc, const char* error) {
    std::string text = curl_easy_strerror(rc);
    // The buffer holds the details of this one failure, or nothing; it is added only when it says
    // more than the general text.
    if (error[0] != '\0' && text != error) text += ": " + std::string(error);
    return CString::FromUtf8(text);
}

// A timeout while connecting is not among these, as libcurl reports it with the same code as any
// other timeout; it ends up as Failure::Transfer.
bool IsConnectFailure(CURLcode rc) {
    return rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
           rc == CURLE_COULDNT_RESOLVE_PROXY;
}

// Keeps the last reply line of the server (FTP replies come through the header callback).
std::size_t KeepLastLine(char* data, std::size_t size, std::size_t count, void* user) {
    // libcurl passes the `last` string as set by CURLOPT_HEADERDATA. Blank lines do not overwrite
    // the line kept so far.
    std::string& last = *static_cast<std::string*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) last = line.substr(0, kMaxResponse);
    // Anything but the full count would make libcurl abort the transfer, even though the stored
    // line may be shorter.
    return size * count;
}

// Without a write function libcurl would print the body to standard output.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

}  // namespace

InetError::InetError(Failure failure, CString message, CString response)
    : m_failure(failure),
      m_message(std::move(message)),
      m_response(std::move(response)),
      m_what(m_message.ToUtf8()) {}

// `parts` is left untouched when the result is false. Scheme and host come in lower case, the port
// is empty unless the text names one, and percent-escapes stay undecoded.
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
        // Built from chosen parts only, so the login, query and fragment of a parsed address do
        // not appear.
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
    // The last "@", because a password may contain one itself.
    const int at = shown.ReverseFind(u'@');
    if (at >= 0) {
        const int scheme = shown.Find(u"://");
        const int start = scheme >= 0 && scheme < at ? scheme + 3 : 0;
        shown = shown.Left(start) + shown.Mid(at + 1);
    }
    // Parse refuses text with control characters, so such text ends up here and is shown without
    // them.
    CString clean;
    for (char16_t c : shown.Str())
        if (c >= 0x20 && c != 0x7F) clean += c;
    return clean;
}

namespace {

// 16 MiB, the most that Collect gathers for one listing.
constexpr std::size_t kMaxListing = 16u << 20;

// One FTP login's handles: the parsed address and a curl handle set up with the login (given as
// options, never in the URL). The error buffer lives as long as the handle.
struct FtpSession {
    Owned<CURLU> url;
    Owned<CURL> curl;
    char error[CURL_ERROR_SIZE] = {};
    // KeepLastLine fills lastLine during a transfer, and ThrowFtp reports it as the server's
    // response.
    std::string user, password, lastLine;
};

std::unique_ptr<FtpSession> OpenFtp(const FtpLogin& login, const TransferLimits& limits) {
    GlobalInit();
    // On the heap, because libcurl is given the addresses of error and lastLine; handing the
    // pointer to the caller does not move them.
    auto s = std::make_unique<FtpSession>();
    s->url = Parse(login.server, "ftp");
    // The message carries the shortened address, since the server text may hold a login.
    if (!s->url) throw InetError(Failure::BadUrl, SafeUrlText(login.server));
    const std::string scheme = Lower(Part(s->url.get(), CURLUPART_SCHEME));
    if ((scheme != "ftp" && scheme != "ftps") || Part(s->url.get(), CURLUPART_HOST).empty())
        throw InetError(Failure::BadUrl, SafeUrlText(login.server));
    // TransferUrl would keep a query, and an FTP path has none.
    curl_url_set(s->url.get(), CURLUPART_QUERY, nullptr, 0);
    s->curl.reset(curl_easy_init());
    if (!s->curl) throw InetError(Failure::Init, CString());
    CURL* h = s->curl.get();
    s->user = login.user.ToUtf8();
    s->password = login.password.ToUtf8();
    CommonOptions(h, s->error, limits, "ftp,ftps");
    // Only this login is used; one written into the server address is removed by TransferUrl.
    curl_easy_setopt(h, CURLOPT_USERNAME, s->user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, s->password.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, KeepLastLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &s->lastLine);
    return s;
}

// Points the session at a URL path (already encoded) and returns the URL's text.
std::string SetFtpPath(FtpSession& s, const std::string& path) {
    // Flags 0 take the escapes in the path as they stand. The path replaces the former one, so a
    // session can be pointed at one folder after another.
    curl_url_set(s.url.get(), CURLUPART_PATH, path.c_str(), 0);
    return TransferUrl(s.url.get());
}

[[noreturn]] void ThrowFtp(CURLcode rc, const FtpSession& s) {
    const CString message = ErrorText(rc, s.error);
    const CString response = CString::FromUtf8(s.lastLine);
    switch (rc) {
        // The only quote command in use is the CWD of FtpUpload, so this error means that the
        // server refused the folder.
        case CURLE_QUOTE_ERROR:
            throw InetError(Failure::Folder, message, response);
        // FtpListFolders handles a denied access before it calls this function, because there it
        // concerns the folder and not an upload.
        case CURLE_UPLOAD_FAILED:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_REMOTE_DISK_FULL:
            throw InetError(Failure::Upload, message, response);
        default:
            throw InetError(IsConnectFailure(rc) ? Failure::Connect : Failure::Transfer, message,
                            response);
    }
}

}  // namespace

void FtpUpload(const FtpLogin& login, const CString& localPath, const CString& folder,
               const CString& remoteName, const TransferLimits& limits) {
    // Only sets up handles. Nothing goes over the network before curl_easy_perform, so a bad name
    // or a missing local file fails without contacting the server.
    std::unique_ptr<FtpSession> s = OpenFtp(login, limits);
    // A folder or name must not add FTP commands or leave the target folder.
    if (HasControl(folder)) throw InetError(Failure::Folder, u"The folder name is not valid.");
    // An empty name would leave a URL that ends in "/" and names no file.
    if (remoteName.IsEmpty() || HasControl(remoteName) || remoteName.FindOneOf(u"/\\") >= 0 ||
        remoteName == u"." || remoteName == u"..")
        throw InetError(Failure::Upload, u"The file name is not valid.");

    Owned<std::FILE> file(std::fopen(localPath.ToUtf8().c_str(), "rb"));
    // Asked of the open file and not of its path, so type and size belong to the very file that is
    // sent. A folder can be opened for reading on Linux, hence the test for a regular file.
    struct stat info {};
    if (!file || ::fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
        throw InetError(Failure::LocalFile, localPath);

    const std::string name = remoteName.ToUtf8();
    // The name is raw here, so libcurl escapes it: "a#1.txt" becomes "/a%231.txt" and the "#" does
    // not start a fragment. Any path in the server address is replaced.
    curl_url_set(s->url.get(), CURLUPART_PATH, ("/" + name).c_str(), CURLU_URLENCODE);
    const std::string target = TransferUrl(s->url.get());

    CURL* h = s->curl.get();
    Owned<curl_slist> quote;
    if (!folder.IsEmpty()) {
        // Sent after the login and before the transfer. The URL holds just the file name, so
        // libcurl changes no folder itself and the file lands where this command led.
        quote.reset(curl_slist_append(nullptr, ("CWD " + folder.ToUtf8()).c_str()));
        if (!quote) throw InetError(Failure::Init, CString());
    }
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_FTPPORT, "-");  // active mode
    // In active mode the server opens the data connection, and this limits the wait for it.
    curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, Clamp(limits.connectTimeoutMs));
    // Binary transfer, so line ends are not converted.
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    if (quote) curl_easy_setopt(h, CURLOPT_QUOTE, quote.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    // With no read function set, libcurl reads from this file itself.
    curl_easy_setopt(h, CURLOPT_READDATA, file.get());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) ThrowFtp(rc, *s);
}

void FtpCheckLogin(const FtpLogin& login, const TransferLimits& limits) {
    std::unique_ptr<FtpSession> s = OpenFtp(login, limits);
    CURL* h = s->curl.get();
    const std::string target = SetFtpPath(*s, "/");
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    // Connects and logs in but transfers no listing, so success means that the server took the
    // login.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) ThrowFtp(rc, *s);
}

namespace {

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    std::string& out = *static_cast<std::string*>(user);
    const std::size_t n = size * count;
    // Returning fewer bytes than were passed in makes libcurl stop with a write error.
    if (out.size() + n > kMaxListing) return 0;  // fails the transfer
    out.append(data, n);
    return n;
}

// The URL path of a folder from the server's root: "//" and the names, each percent-encoded,
// joined by "/" and ended by "/" (a leading "//" makes the path absolute).
std::string FolderUrlPath(const std::string& folder) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Together with the "/" that flush puts before each name this gives the leading "//". "/in/a
    // b/" becomes "//in/a%20b/", and an empty folder becomes "//", the root.
    std::string path = "/";
    std::string piece;
    auto flush = [&] {
        // Leading, doubled and trailing slashes give empty pieces, which add nothing.
        if (piece.empty()) return;
        path += '/';
        // Unsigned, as the shift below would give a negative index for UTF-8 bytes where char is
        // signed.
        for (unsigned char c : piece) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                               c == '~';
            if (plain) {
                path += static_cast<char>(c);
            } else {
                path += '%';
                path += kHex[c >> 4];
                path += kHex[c & 15];
            }
        }
        piece.clear();
    };
    for (char c : folder) {
        if (c == '/') {
            flush();
        } else {
            piece += c;
        }
    }
    flush();
    return path + "/";
}

struct ListedEntry {
    std::string name;
    bool folder = false;
    bool link = false;  // a symbolic link: a folder only when it can be listed
};

bool IsDots(const std::string& name) {
    return name == "." || name == "..";
}

bool HasControlByte(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// False for an empty string, so a missing field never passes as a number.
bool AllOf(const std::string& s, const char* allowed) {
    return !s.empty() && s.find_first_not_of(allowed) == std::string::npos;
}

// The blank-separated fields of a line, each with the offset just past its end.
struct Field {
    std::string text;
    // Lets the parsers cut the name out of the original line, where the blanks inside it are still
    // as the server sent them.
    std::size_t end;
};

std::vector<Field> SplitFields(const std::string& line) {
    std::vector<Field> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (start < i) fields.push_back({line.substr(start, i - start), i});
    }
    return fields;
}

// Takes the English three-letter names in any case.
bool IsMonth(const std::string& s) {
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string lower = Lower(s);
    return std::any_of(std::begin(kMonths), std::end(kMonths),
                       [&](const char* m) { return lower == m; });
}

// A Unix "ls -l" line: type and permissions, then owner, group and size in whatever number of
// fields the server writes, then the date as month, day and time or year, one blank and the name
// (blanks inside it kept). A link's name stops before " -> ". Type, links, owner and size come
// before the date in every such line, so the date is looked for from the fourth field on: an owner
// named like a month is not taken for it.
bool ParseUnixLine(const std::string& line, ListedEntry& entry) {
    const std::vector<Field> fields = SplitFields(line);
    // In "drwxr-xr-x 2 me staff 4096 Jan 5 12:30 My Files" the month is found at i = 5, and the
    // name begins one past the end of field 7: "My Files". The bound i + 2 keeps the day and time
    // fields in range.
    for (std::size_t i = 3; i + 2 < fields.size(); ++i) {
        if (!IsMonth(fields[i].text) || !AllOf(fields[i + 1].text, "0123456789") ||
            fields[i + 1].text.size() > 2 || !AllOf(fields[i + 2].text, "0123456789:"))
            continue;
        // Skips exactly one blank, so a name that begins with a blank keeps it.
        const std::size_t nameStart = fields[i + 2].end + 1;
        if (nameStart >= line.size()) return false;
        entry.name = line.substr(nameStart);
        entry.folder = line[0] == 'd';
        entry.link = line[0] == 'l';
        if (entry.link) {
            const std::size_t arrow = entry.name.find(" -> ");
            if (arrow != std::string::npos) entry.name.resize(arrow);
        }
        return true;
    }
    return false;
}

// A DOS line (IIS and other Windows servers): date, time, "<DIR>" or the size, then the name.
bool ParseDosLine(const std::string& line, ListedEntry& entry) {
    const std::vector<Field> fields = SplitFields(line);
    // At least four fields, so there is a name after the size or "<DIR>". The lower-cased time may
    // hold the letters of am and pm, as in "02:15pm".
    if (fields.size() < 4 || !AllOf(fields[0].text, "0123456789-/.") ||
        !AllOf(Lower(fields[1].text), "0123456789:apm"))
        return false;
    entry.folder = Lower(fields[2].text) == "<dir>";
    // Digit separators are allowed, as in "1,024".
    if (!entry.folder && !AllOf(fields[2].text, "0123456789,.")) return false;
    std::size_t nameStart = fields[2].end;
    while (nameStart < line.size() && line[nameStart] == ' ') ++nameStart;
    entry.name = line.substr(nameStart);
    return true;
}

// One line of an MLSD ("fact=value;...; name") or LIST (Unix or DOS) answer.
bool ParseListLine(const std::string& line, bool mlsd, ListedEntry& entry) {
    if (mlsd) {
        // The facts hold no blank, so the first one ends them and later blanks belong to the name.
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        entry.name = line.substr(space + 1);
        // The added ";" lets the first fact match the same patterns as the others:
        // "type=dir;size=0; Docs" is searched as ";type=dir;size=0;". Only the facts are
        // lower-cased, not the name.
        const std::string facts = ";" + Lower(line.substr(0, space));
        entry.folder = facts.find(";type=dir;") != std::string::npos;
        // No closing ";" in the pattern, because a server may put the link's target after "slink".
        entry.link = facts.find(";type=os.unix=slink") != std::string::npos;
        // cdir is the listed folder itself and pdir its parent, neither of which is an entry in
        // it.
        return facts.find(";type=cdir;") == std::string::npos &&
               facts.find(";type=pdir;") == std::string::npos;
    }
    if (line.empty()) return false;
    // The first character of a Unix line gives the file type. Other lines are tried as DOS ones,
    // where a heading such as "total 12" fails because it has too few fields.
    if (std::string("-dlbcps").find(line[0]) != std::string::npos)
        return ParseUnixLine(line, entry);
    return ParseDosLine(line, entry);
}

// Lists a folder on the session's connection. Uses MLSD until the server refuses it, then LIST.
CURLcode ListFolder(FtpSession& s, const std::string& folder, bool& mlsd,
                    std::vector<ListedEntry>& entries) {
    CURL* h = s.curl.get();
    const std::string target = SetFtpPath(s, FolderUrlPath(folder));
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    std::string body;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    // `body` ends with this call, so the target has to be set again on each call before the
    // transfer starts.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    CURLcode rc = CURLE_OK;
    if (mlsd) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MLSD");
        rc = curl_easy_perform(h);
        // The errors listed here would meet LIST as well, so they are returned as they are. Any
        // other error leads to a second try with LIST.
        if (rc != CURLE_OK && rc != CURLE_REMOTE_ACCESS_DENIED && !IsConnectFailure(rc) &&
            rc != CURLE_LOGIN_DENIED && rc != CURLE_OPERATION_TIMEDOUT) {
            // The caller's flag is changed, so later listings of the session go straight to LIST;
            // it also chooses the parser below.
            mlsd = false;  // the server does not know MLSD
            // Drops what a failed MLSD may already have delivered.
            body.clear();
        }
    }
    if (!mlsd) {
        // The option stays on the handle between calls; null brings back libcurl's own command for
        // a folder, LIST.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        rc = curl_easy_perform(h);
    }
    if (rc != CURLE_OK) return rc;
    std::size_t begin = 0;
    while (begin < body.size()) {
        std::size_t end = body.find('\n', begin);
        // The last line may come without a line end.
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ListedEntry entry;
        // Lines that cannot be parsed are skipped and do not fail the listing.
        if (line.empty() || !ParseListLine(line, mlsd, entry)) continue;
        // Only the name of a direct child may pass, as FtpListFolders appends it to the folder's
        // path; "." or ".." would lead back to the folder or its parent.
        if (entry.name.empty() || IsDots(entry.name) || HasControlByte(entry.name) ||
            entry.name.find('/') != std::string::npos)
            continue;
        entries.push_back(std::move(entry));
    }
    return CURLE_OK;
}

}  // namespace

std::vector<FtpFolder> FtpListFolders(const FtpLogin& login, const CString& folder,
                                      const TransferLimits& limits) {
    std::unique_ptr<FtpSession> s = OpenFtp(login, limits);
    if (HasControl(folder)) throw InetError(Failure::Folder, u"The folder name is not valid.");
    const std::string base = folder.ToUtf8();
    // Shared by the main listing and the probes, so a server without MLSD is asked for it only
    // once.
    bool mlsd = true;
    std::vector<ListedEntry> entries;
    const CURLcode rc = ListFolder(*s, base, mlsd, entries);
    // The server refused to enter or list the folder. ThrowFtp would report these codes as an
    // upload or transfer failure.
    if (rc == CURLE_REMOTE_ACCESS_DENIED || rc == CURLE_FTP_COULDNT_RETR_FILE)
        throw InetError(Failure::Folder, ErrorText(rc, s->error), CString::FromUtf8(s->lastLine));
    if (rc != CURLE_OK) ThrowFtp(rc, *s);
    std::vector<FtpFolder> folders;
    for (const ListedEntry& entry : entries) {
        // A plain file is of no interest; a link may lead to a folder, which only the probe can
        // tell.
        if (!entry.folder && !entry.link) continue;
        // The probe: does the folder hold anything? A folder that cannot be listed holds nothing
        // to show; a link that cannot be listed is no folder.
        std::vector<ListedEntry> inside;
        std::string child = base;
        // "/in" and "a" give "/in/a"; an empty base gives "/a", and a base that ends in "/" gets
        // no second one.
        if (child.empty() || child.back() != '/') child += '/';
        child += entry.name;
        // One more listing for each candidate, on the same handle. An error here does not end the
        // whole call, it only means not listed.
        const bool listed = ListFolder(*s, child, mlsd, inside) == CURLE_OK;
        if (entry.link && !listed) continue;
        // Files count as content too, so a folder that holds only files is marked as not empty.
        folders.push_back({CString::FromUtf8(entry.name), listed && !inside.empty()});
    }
    return folders;
}

namespace {

// The URL to hand to libcurl for an HTTP(S) request; a URL of another scheme or without a host
// is refused.
std::string HttpTarget(const CString& url) {
    GlobalInit();
    Owned<CURLU> parsed = Parse(url, "http");
    if (!parsed) throw InetError(Failure::BadUrl, SafeUrlText(url));
    const std::string scheme = Lower(Part(parsed.get(), CURLUPART_SCHEME));
    if ((scheme != "http" && scheme != "https") || Part(parsed.get(), CURLUPART_HOST).empty())
        throw InetError(Failure::BadUrl, SafeUrlText(url));
    // A login in the address is removed and so not sent to the server.
    return TransferUrl(parsed.get());
}

}  // namespace

long HttpPost(const CString& url, const std::string& body, const std::string& contentType,
              const TransferLimits& limits) {
    const std::string target = HttpTarget(url);

    Owned<CURL> curl(curl_easy_init());
    if (!curl) throw InetError(Failure::Init, CString());
    CURL* h = curl.get();
    // libcurl does not copy the list, so it has to live until the transfer is over.
    Owned<curl_slist> headers(curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str()));
    if (!headers) throw InetError(Failure::Init, CString());
    char error[CURL_ERROR_SIZE] = {};
    CommonOptions(h, error, limits, "http,https");
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The body is not copied either and must stay unchanged during the transfer. Its size is given
    // separately, so zero bytes inside it are sent as well.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        throw InetError(IsConnectFailure(rc) ? Failure::Connect : Failure::Transfer,
                        ErrorText(rc, error));
    long status = 0;
    // A 404 or 500 is returned like any other status; only a transfer that did not complete
    // throws.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

long HttpGetStatus(const CString& url, bool checkCertificate, const TransferLimits& limits) {
    const std::string target = HttpTarget(url);
    Owned<CURL> curl(curl_easy_init());
    if (!curl) throw InetError(Failure::Init, CString());
    CURL* h = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    CommonOptions(h, error, limits, "http,https");
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // The two options cover different checks: the first the chain of trust, which a self-signed
    // certificate fails, the second the host name in the certificate.
    if (!checkCertificate) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // The body is read and dropped, as only the status counts.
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

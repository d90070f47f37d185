/*
 * Composes a mail as a MIME text and sends it over SMTP with libcurl. SendMail drives the work: it
 * collects the envelope recipients, turns the server setting into a URL, picks a sender, has
 * ComposeMime write headers and body, and then runs one blocking transfer that reads that text
 * through a callback. Header texts pass through CleanHeaderValue, so that a value cannot begin a
 * new header line. Failures are thrown as MailError, with code -1 for faults found in the settings
 * or message and a libcurl code otherwise.
 */
#include "platform/mail/SmtpMail.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

namespace tessaron::mail {
namespace {

constexpr const char16_t* kSection = u"TessaronMail";
// Header lines stay far below the 998 characters a line may hold; longer texts are written as
// several encoded words on folded lines.
constexpr std::size_t kMaxPlainHeaderText = 900;
// 45 bytes become 60 Base64 characters, and with the 12 of the "=?UTF-8?B?" and "?=" frame a word
// has 72, within the 75 an encoded word may have. As a multiple of 3, 45 also needs no padding.
constexpr std::size_t kEncodedWordBytes = 45;

void GlobalInit() {
    static std::once_flag once;
    // curl_global_init must run before other libcurl use; call_once makes threads that send their
    // first mail together wait for a single run.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The size is rounded up to whole groups of 3 bytes: 4 bytes give 2 groups and 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes: "Man" becomes
        // "TWFu". The casts keep bytes from 0x80 up from being sign-extended over their
        // neighbours.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over and "=" fills the group: "M" becomes "TQ==" and "Ma" becomes
    // "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

bool IsPrintableAscii(const std::string& text) {
    // UTF-8 bytes from 0x80 up fail this test whether char is signed or not, and so does a tab.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// UTF-8 text as encoded words of at most kEncodedWordBytes bytes each, never splitting a
// character, on folded lines.
std::string EncodedWords(const std::string& utf8) {
    std::string out;
    std::size_t start = 0;
    while (start < utf8.size()) {
        // The cut moves back while it would land on a continuation byte. With 44 ASCII bytes
        // before a two-byte character, 45 falls inside that character, so the word ends at 44. The
        // lower bound of start + 1 makes each round advance even on malformed text.
        std::size_t end = std::min(start + kEncodedWordBytes, utf8.size());
        while (end < utf8.size() && end > start + 1 &&
               (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        // Readers drop the white space between neighbouring encoded words, so the fold adds
        // nothing to the decoded text.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(std::string_view(utf8).substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

// A header text: as it stands when it is short printable ASCII, else as encoded words.
std::string HeaderText(const CString& value) {
    const std::string utf8 = CleanHeaderValue(value).ToUtf8();
    if (IsPrintableAscii(utf8) && utf8.size() <= kMaxPlainHeaderText) return utf8;
    return EncodedWords(utf8);
}

std::string AddressList(const std::vector<MailAddress>& list) {
    std::string out;
    for (const MailAddress& a : list) {
        // Entries without an address are left out. If none remains the result is empty, and
        // ComposeMime then omits the whole header.
        if (CleanHeaderValue(a.address).IsEmpty()) continue;
        // Each further address starts on a folded line of its own, which keeps a long list from
        // making one overlong line.
        if (!out.empty()) out += ",\r\n ";
        out += FormatAddress(a);
    }
    return out;
}

std::string RfcDate(std::time_t date) {
    // The names are fixed English as mail dates require, where strftime would follow the locale.
    // Time 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&date, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

// The body with every line break as CR LF, as text parts are carried.
std::string CanonicalLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // A CR LF pair counts as one break, while a lone CR or LF is one by itself: CR LF LF
            // gives two breaks, not three.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string HostName() {
    // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it
    // short.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
    return buf;
}

std::string RandomHex(std::size_t bytes) {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned v = rd() & 0xFF;
        out += kHex[v >> 4];
        out += kHex[v & 15];
    }
    return out;
}

// The overloads let one deleter free each libcurl type with its own function.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(char* s) const { curl_free(s); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

std::string UrlPart(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    // A part the URL does not have and a failed call both give an empty string, which ServerUrl
    // treats as absent.
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    CurlPtr<char> owned(raw);
    return raw;
}

// smtp:// or smtps:// URL of the server; the port of the settings when the text names none.
std::string ServerUrl(const SmtpSettings& settings) {
    const std::string text = CleanHeaderValue(settings.server).ToUtf8();
    CurlPtr<CURLU> url(curl_url());
    if (!url) throw MailError(CURLE_OUT_OF_MEMORY, u"Out of memory.");
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK &&
        curl_url_set(url.get(), CURLUPART_URL, ("smtp://" + text).c_str(), 0) != CURLUE_OK)
        throw MailError(-1, CString::FromUtf8("The mail server \"" + text + "\" is no host name."));
    const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
    if (scheme != "smtp" && scheme != "smtps")
        throw MailError(-1,
                        u"The mail server must be given as a host name or an smtp:// or "
                        u"smtps:// address.");
    if (UrlPart(url.get(), CURLUPART_HOST).empty())
        throw MailError(-1, u"The mail server address names no host.");
    // A login comes from the settings only.
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    if (settings.port > 0 && settings.port < 65536 && UrlPart(url.get(), CURLUPART_PORT).empty())
        curl_url_set(url.get(), CURLUPART_PORT, std::to_string(settings.port).c_str(), 0);
    return UrlPart(url.get(), CURLUPART_URL);
}

// Position in the text being sent. The string is not owned and must outlive the transfer.
struct Reader {
    const std::string* data;
    std::size_t offset = 0;
};

// libcurl calls this repeatedly for the next piece, and a return of 0 ends the upload. With 100000
// bytes and room for 65536, the calls return 65536, 34464 and 0.
std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    Reader& r = *static_cast<Reader*>(user);
    const std::size_t n = std::min(size * count, r.data->size() - r.offset);
    std::memcpy(buffer, r.data->data() + r.offset, n);
    r.offset += n;
    return n;
}

long Clamp(long ms) {
    // Limits lie between 100 ms and one hour. A 0, which libcurl would not take as a short limit,
    // becomes 100 ms.
    return std::clamp(ms, 100L, 3600L * 1000L);
}

}  // namespace

MailError::MailError(int code, CString text)
    : m_code(code), m_text(std::move(text)), m_what(m_text.ToUtf8()) {}

SmtpSettings SmtpSettings::FromProfile(const Profile& profile) {
    SmtpSettings s;
    s.server = profile.GetString(kSection, u"Server");
    s.server.Trim();
    s.port = profile.GetInt(kSection, u"Port", 0);
    s.sender = profile.GetString(kSection, u"Sender");
    s.sender.Trim();
    s.user = profile.GetString(kSection, u"User");
    s.password = profile.GetString(kSection, u"Password");
    s.caFile = profile.GetString(kSection, u"CaFile");
    // The profile holds seconds and the fields hold milliseconds, so the default of 15 becomes
    // 15000.
    s.connectTimeoutMs = Clamp(profile.GetInt(kSection, u"ConnectTimeout", 15) * 1000L);
    s.timeoutMs = Clamp(profile.GetInt(kSection, u"Timeout", 60) * 1000L);
    return s;
}

bool SmtpSettings::WriteToProfile(Profile& profile) const {
    // The CA file and both time limits are read by FromProfile but are not among the values
    // written here. A port of 0 or less is written as an empty value.
    return profile.WriteValues(
        {{kSection, u"Server", server},
         {kSection, u"Port", port > 0 ? FormatString(u"%d", port) : CString()},
         {kSection, u"Sender", sender},
         {kSection, u"User", user},
         {kSection, u"Password", password}});
}

CString CleanHeaderValue(const CString& value) {
    CString out;
    for (char16_t c : value.Str()) {
        // C0 and C1 controls (CR and LF among them) and the Unicode line separators, which
        // some readers show as line breaks.
        const bool drop = (c < 0x20 && c != u'\t') || c == 0x7F || (c >= 0x80 && c < 0xA0) ||
                          c == 0x2028 || c == 0x2029;
        // Characters are dropped, not replaced by spaces: "a", CR, LF, "Bcc: b" becomes "aBcc: b",
        // which stays inside its header. A tab is kept.
        if (!drop) out += c;
    }
    return out;
}

namespace {

// Characters that end an address: those that separate, quote or comment addresses, and space.
bool EndsAddress(char16_t c) {
    // The first comparison covers the space and all C0 controls, including the tab that
    // CleanHeaderValue lets through.
    return c <= u' ' || c == 0x7F || CString(u"<>,;:\"()[]\\").Find(c) >= 0;
}

}  // namespace

// Accepts exactly one "@" with text on both sides, and a domain that neither starts nor ends with
// a dot. The domain needs no dot inside: "a@b" passes, while "a@.b", "a@b." and "a@b@c" do not.
bool IsOneMailAddress(const CString& text) {
    if (text.IsEmpty() || text.GetLength() > 254) return false;
    int at = -1;
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t c = text[i];
        if (EndsAddress(c)) return false;
        if (c == u'@') {
            if (at >= 0) return false;
            at = i;
        }
    }
    const int domainLength = text.GetLength() - at - 1;
    // Without an "@", at is still -1 and the first test fails, so the later ones run only with a
    // real position.
    return at > 0 && domainLength > 0 && text[at + 1] != u'.' && text[text.GetLength() - 1] != u'.';
}

CString FirstMailbox(const CString& value) {
    CString text = CleanHeaderValue(value);
    text.Trim();
    // Leading brackets and spaces are skipped, then characters are taken up to the first that ends
    // an address. An address in angle brackets followed by a second one gives just the first,
    // without brackets. The result may be empty and is not checked for an "@".
    int start = 0;
    while (start < text.GetLength() && (text[start] == u'<' || text[start] == u' ')) ++start;
    int end = start;
    while (end < text.GetLength() && !EndsAddress(text[end])) ++end;
    return text.Mid(start, end - start);
}

std::string FormatAddress(const MailAddress& address) {
    const std::string mailbox = "<" + FirstMailbox(address.address).ToUtf8() + ">";
    const std::string name = CleanHeaderValue(address.name).ToUtf8();
    if (name.empty()) return mailbox;
    // Encoded words stand outside quotes, because readers do not decode them inside a quoted
    // string.
    if (!IsPrintableAscii(name) || name.size() > kMaxPlainHeaderText)
        return EncodedWords(name) + mailbox;
    std::string quoted = "\"";
    for (char c : name) {
        // A quote or backslash in the name would end or alter the quoted string, so each gets a
        // backslash before it.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"" + mailbox;
}

// Writes the headers, a blank line and the encoded body. Blind-copy recipients appear in no
// header; they reach the server only through EnvelopeRecipients.
std::string ComposeMime(const MailMessage& message, std::time_t date,
                        const std::string& messageId) {
    std::string out;
    out += "Date: " + RfcDate(date) + "\r\n";
    out += "From: " + FormatAddress(message.from) + "\r\n";
    const std::string to = AddressList(message.to);
    if (!to.empty()) out += "To: " + to + "\r\n";
    const std::string cc = AddressList(message.cc);
    if (!cc.empty()) out += "Cc: " + cc + "\r\n";
    out += "Subject: " + HeaderText(message.subject) + "\r\n";
    out += "Message-ID: <" + messageId + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += std::string("Importance: ") + (message.highImportance ? "high" : "normal") + "\r\n";
    out += std::string("Content-Type: ") + (message.html ? "text/html" : "text/plain") +
           "; charset=UTF-8\r\n";
    // The second CR LF is the blank line that ends the headers, so a new header must be added
    // above this one.
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    // Line breaks are normalised before encoding, because they are part of the encoded content;
    // those added below only lay out the Base64 text.
    const std::string body = Base64(CanonicalLines(message.body.ToUtf8()));
    // Lines hold at most 76 characters: 100 characters make lines of 76 and 24. An empty body adds
    // no line.
    for (std::size_t i = 0; i < body.size(); i += 76) out += body.substr(i, 76) + "\r\n";
    return out;
}

std::vector<std::string> EnvelopeRecipients(const MailMessage& message) {
    std::vector<std::string> out;
    std::vector<CString> seen;
    // The lists are walked in this order and the first spelling is kept: "A@B" in to and "a@b" in
    // bcc give one recipient, "A@B".
    for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
        for (const MailAddress& a : *list) {
            CString address = CleanHeaderValue(a.address);
            address.Trim();
            if (address.IsEmpty()) continue;
            CString key = address;
            key.MakeLower();
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            out.push_back(address.ToUtf8());
        }
    }
    return out;
}

void SendMail(const SmtpSettings& settings, const MailMessage& message) {
    if (!settings.IsConfigured()) throw MailError(-1, u"No mail server is set.");
    const std::vector<std::string> recipients = EnvelopeRecipients(message);
    if (recipients.empty()) throw MailError(-1, u"The mail has no recipient address.");
    GlobalInit();
    const std::string url = ServerUrl(settings);

    std::string sender = CleanHeaderValue(settings.sender).ToUtf8();
    if (sender.empty()) {
        const std::string from = FirstMailbox(message.from.address).ToUtf8();
        // With no sender set, the envelope uses the From address if it contains an "@", and
        // otherwise a name at this host.
        sender = from.find('@') != std::string::npos ? from : "kaServer@" + HostName();
    }
    const std::string mime =
        ComposeMime(message, std::time(nullptr), RandomHex(16) + "@" + HostName());

    CurlPtr<CURL> curl(curl_easy_init());
    if (!curl) throw MailError(CURLE_FAILED_INIT, u"The mail library could not be started.");
    CURL* h = curl.get();
    curl_slist* rcpt = nullptr;
    for (const std::string& r : recipients) {
        // On failure curl_slist_append returns null and leaves the old list intact, so that list
        // must be freed here. The smart pointer takes over only once the list is complete.
        curl_slist* next = curl_slist_append(rcpt, ("<" + r + ">").c_str());
        if (!next) {
            curl_slist_free_all(rcpt);
            throw MailError(CURLE_OUT_OF_MEMORY, u"Out of memory.");
        }
        rcpt = next;
    }
    CurlPtr<curl_slist> rcptOwner(rcpt);
    // libcurl copies option strings but keeps plain pointers to the recipient list, the reader and
    // the error buffer. These locals must stay alive through curl_easy_perform.
    Reader reader{&mime};
    char error[CURL_ERROR_SIZE] = {};
    const std::string from = "<" + sender + ">";
    const std::string user = settings.user.ToUtf8();
    const std::string password = settings.password.ToUtf8();
    const std::string caFile = settings.caFile.ToUtf8();

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Clamp(settings.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, Clamp(settings.timeoutMs));
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
    // Upload mode makes libcurl send a mail whose content comes from the read callback.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(h, CURLOPT_READDATA, &reader);
    if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    // An empty user means no login, and the password is then not handed to libcurl.
    if (!user.empty()) {
        // A password never crosses the network in clear: with a login, TLS is required.
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    // This blocks until the mail is handed over or a limit expires. By libcurl's default, one
    // refused recipient fails the whole transfer.
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        std::string text = curl_easy_strerror(rc);
        // The buffer often holds more detail than the general text of the code, and is added only
        // when it says something different.
        if (error[0] != '\0' && text != error) text += ": " + std::string(error);
        throw MailError(rc, CString::FromUtf8(text));
    }
}

}  // namespace tessaron::mail

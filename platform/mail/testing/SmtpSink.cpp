/*
 * Runs an SMTP server script as a child process and turns the files it leaves into mails that a
 * test can examine. The constructor prepares a folder, and a certificate if TLS is wanted, then
 * starts the script with their paths. For each mail Received reads a .meta file with the envelope
 * and session facts and an .eml file with the message as transferred. ReceivedMail parses that raw
 * text anew on each call, undoing folding, encoded words and base64, so tests compare readable
 * values.
 */
#include "platform/mail/testing/SmtpSink.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessaron::testing {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // UTF-8 bytes would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Collects six bits per character and emits a byte once eight are there. For "YW4=" the values 24
// and 22 give 12 bits, so "a" comes out and 4 bits stay; 56 makes 10 bits, so "n" comes out. The
// "=" and line breaks are skipped, as is any other character outside the alphabet, so a wrapped
// body needs no preparation.
std::string DecodeBase64(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        buffer = buffer << 6 | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(buffer >> bits & 0xFF);
        }
    }
    return out;
}

// The header part of the mail, unfolded, one header per element.
std::vector<std::string> HeaderLines(const std::string& raw) {
    const std::size_t end = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, end == std::string::npos ? raw.size() : end);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t eol = head.find("\r\n", pos);
        if (eol == std::string::npos) eol = head.size();
        const std::string line = head.substr(pos, eol - pos);
        // The white space at the start of the folded line is kept; DecodeWords later decides
        // whether it counts.
        if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
            lines.back() += line;  // a folded line continues the header before it
        else
            lines.push_back(line);
        // For a last line without CRLF this goes past the end of the text, which ends the loop.
        pos = eol + 2;
    }
    return lines;
}

// Encoded words (B encoding) decoded; the white space between two of them dropped.
std::string DecodeWords(const std::string& value) {
    std::string out;
    std::size_t pos = 0;
    bool lastWasWord = false;
    while (pos < value.size()) {
        const std::size_t start = value.find("=?", pos);
        if (start == std::string::npos) {
            out += value.substr(pos);
            break;
        }
        // An encoded word is =?charset?B?text?=. Each search runs only if the one before it
        // succeeded, so a missing part ends up as npos in finish and the rest is copied as it
        // stands. The charset is not looked at: the decoded bytes are returned unchanged.
        const std::size_t q1 = value.find('?', start + 2);
        const std::size_t q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
        const std::size_t finish = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
        if (finish == std::string::npos || Lower(value.substr(q1 + 1, q2 - q1 - 1)) != "b") {
            out += value.substr(pos);
            break;
        }
        const std::string between = value.substr(pos, start - pos);
        // Example: "=?UTF-8?B?YQ==?= =?UTF-8?B?Yg==?=" gives "ab", because the blank only
        // separates two words. Other text between words is kept with its blanks.
        if (!(lastWasWord && between.find_first_not_of(" \t") == std::string::npos)) out += between;
        out += DecodeBase64(std::string_view(value).substr(q2 + 1, finish - q2 - 1));
        lastWasWord = true;
        pos = finish + 2;
    }
    return out;
}

}  // namespace

// Gives the first header of that name, ignoring case. The colon is part of the comparison, so a
// longer name with the same start does not match. An absent header and an empty one both give an
// empty string; HasHeader tells them apart.
std::string ReceivedMail::Header(const std::string& name) const {
    const std::string wanted = Lower(name) + ":";
    for (const std::string& line : HeaderLines(raw)) {
        if (Lower(line.substr(0, wanted.size())) != wanted) continue;
        std::string value = line.substr(wanted.size());
        value.erase(0, value.find_first_not_of(" \t"));
        return DecodeWords(value);
    }
    return {};
}

bool ReceivedMail::HasHeader(const std::string& name) const {
    const std::string wanted = Lower(name) + ":";
    for (const std::string& line : HeaderLines(raw))
        if (Lower(line.substr(0, wanted.size())) == wanted) return true;
    return false;
}

std::vector<std::string> ReceivedMail::HeaderNames() const {
    std::vector<std::string> names;
    for (const std::string& line : HeaderLines(raw))
        names.push_back(line.substr(0, line.find(':')));
    return names;
}

// The body starts after the first blank line; without one it is empty. Only base64 is decoded, any
// other transfer encoding is returned as received.
std::string ReceivedMail::Body() const {
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return {};
    const std::string body = raw.substr(end + 4);
    if (Lower(Header("Content-Transfer-Encoding")) == "base64") return DecodeBase64(body);
    return body;
}

// The order counts: the mail folder and the certificate must exist before the script starts, since
// it gets their paths as arguments. If openssl fails, m_error is set and no process is started.
SmtpSink::SmtpSink(const Options& options) {
    // The mails go into a sub-folder, apart from the certificate.
    const std::string mails = (m_folder / "mail").string();
    std::filesystem::create_directory(mails);
    std::vector<std::string> argv = {kDebianPython, TESSARON_SMTP_SINK_SCRIPT, mails};
    if (options.tls) {
        m_cert = (m_folder / "cert.pem").string();
        const std::string key = (m_folder / "key.pem").string();
        // Makes a self-signed certificate for one day. The address is given as subjectAltName
        // because clients match an IP address against that entry, and -nodes leaves the key
        // without a passphrase that the script would have to supply.
        if (RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", m_cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1"}) != 0) {
            m_error = "openssl could not make a certificate";
            return;
        }
        argv.insert(argv.end(), {"--tls", m_cert, key});
    }
    if (!options.user.empty()) argv.insert(argv.end(), {"--auth", options.user, options.password});
    m_process = std::make_unique<PeerProcess>(argv);
}

SmtpSink::~SmtpSink() = default;

// Reads the folder afresh on each call, so a later call also sees mails that arrived in between.
// An .eml file without its .meta file is not listed.
std::vector<ReceivedMail> SmtpSink::Received() const {
    std::vector<std::filesystem::path> metas;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder / "mail"))
        if (entry.path().extension() == ".meta") metas.push_back(entry.path());
    // A directory is iterated in no particular order; sorting by path makes the order of the mails
    // follow their file names.
    std::sort(metas.begin(), metas.end());
    std::vector<ReceivedMail> mails;
    for (const auto& meta : metas) {
        ReceivedMail mail;
        std::istringstream lines(ReadFile(meta));
        for (std::string line; std::getline(lines, line);) {
            // Each line is a key, a blank and a value, split at the first blank only, so a value
            // may contain more of them. A key alone has an empty value; "rcpt" may be repeated and
            // adds one recipient each time.
            const std::size_t space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "from")
                mail.mailFrom = value;
            else if (key == "rcpt")
                mail.rcptTo.push_back(value);
            else if (key == "login")
                mail.login = value;
            else if (key == "tls")
                mail.tls = value == "1";
        }
        auto eml = meta;
        mail.raw = ReadFile(eml.replace_extension(".eml"));
        mails.push_back(std::move(mail));
    }
    return mails;
}

}  // namespace tessaron::testing

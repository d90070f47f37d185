#include "platform/config/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/FileMode.h"

namespace tessaron {
namespace {

// The file as lines; a section header is "[name]", a value line "key=value".
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    return CString::FromUtf8(a).CompareNoCase(CString::FromUtf8(b)) == 0;
}

// The section name of a header line, or nothing.
bool Section(const std::string& line, std::string& name) {
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    name = Trim(t.substr(1, t.size() - 2));
    return true;
}

bool KeyValue(const std::string& line, std::string& key, std::string& value) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

// Writes the lines to a temporary file beside the profile, then renames it over the profile, so a
// reader sees the old or the new file, never half of one. The mode of an existing file is kept.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    FileOwner owner{.mode = 0600};
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        owner.mode = st.st_mode & 07777;
        // A profile that root keeps for a service account stays readable by that account's group.
        if (geteuid() == 0) {
            owner.user = st.st_uid;
            owner.group = st.st_gid;
        }
    }
    return ReplaceFileWithOwner(path, text, owner, nullptr);
}

// Sets the key in the lines (adding the section or key where missing); false when the value is
// refused: a line break in any part, an empty key or one with '=', a section name with ']'.
bool SetValue(std::vector<std::string>& lines, const std::string& s, const std::string& k,
              const std::string& v) {
    auto bad = [](const std::string& x) { return x.find_first_of("\r\n") != std::string::npos; };
    if (bad(s) || bad(k) || bad(v) || Trim(k).empty() || k.find('=') != std::string::npos ||
        s.find(']') != std::string::npos)
        return false;
    std::string name, ckey, cvalue;
    bool in = false;
    long sectionEnd = -1;  // index after the last line of the wanted section
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Section(lines[i], name)) {
            in = SameName(name, s);
            if (in) sectionEnd = static_cast<long>(i) + 1;
        } else if (in) {
            if (KeyValue(lines[i], ckey, cvalue) && SameName(ckey, k)) {
                lines[i] = ckey + "=" + v;
                return true;
            }
            if (!Trim(lines[i]).empty()) sectionEnd = static_cast<long>(i) + 1;
        }
    }
    if (sectionEnd < 0) {
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
        lines.push_back("[" + s + "]");
        lines.push_back(k + "=" + v);
    } else {
        lines.insert(lines.begin() + sectionEnd, k + "=" + v);
    }
    return true;
}

}  // namespace

Profile::Profile() : m_path(DefaultPath()) {}
Profile::Profile(const CString& path) : m_path(path) {}

CString Profile::DefaultPath() {
    const char* env = std::getenv("TESSARON_PROFILE");
    if (env && *env) return CString::FromUtf8(env);
    return CString(u"/etc/tessaron/tessaron.ini");
}

CString Profile::GetString(const CString& section, const CString& key,
                           const CString& defaultValue) const {
    const std::string s = section.ToUtf8(), k = key.ToUtf8();
    std::string current, name, value, ckey;
    bool in = false;
    for (const auto& line : ReadLines(m_path.ToUtf8())) {
        if (Section(line, name)) {
            in = SameName(name, s);
        } else if (in && KeyValue(line, ckey, value) && SameName(ckey, k)) {
            return CString::FromUtf8(value);
        }
    }
    return defaultValue;
}

int Profile::GetInt(const CString& section, const CString& key, int defaultValue) const {
    CString v = GetString(section, key, CString());
    if (v.IsEmpty()) return defaultValue;
    std::string text = v.ToUtf8();
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? defaultValue : static_cast<int>(n);
}

CStringArray Profile::GetKeys(const CString& section) const {
    CStringArray keys;
    std::string name, key, value;
    bool in = false;
    for (const auto& line : ReadLines(m_path.ToUtf8())) {
        if (Section(line, name))
            in = SameName(name, section.ToUtf8());
        else if (in && KeyValue(line, key, value))
            keys.Add(CString::FromUtf8(key));
    }
    return keys;
}

bool Profile::WriteString(const CString& section, const CString& key, const CString& value) {
    return WriteValues({{section, key, value}});
}

bool Profile::WriteValues(const std::vector<ProfileValue>& values) {
    std::vector<std::string> lines = ReadLines(m_path.ToUtf8());
    for (const ProfileValue& v : values)
        if (!SetValue(lines, v.section.ToUtf8(), v.key.ToUtf8(), v.value.ToUtf8())) return false;
    return WriteLines(m_path.ToUtf8(), lines);
}

bool Profile::WriteInt(const CString& section, const CString& key, int value) {
    return WriteString(section, key, CString::FromUtf8(std::to_string(value)));
}

bool Profile::DeleteKey(const CString& section, const CString& key) {
    std::vector<std::string> lines = ReadLines(m_path.ToUtf8());
    std::string name, ckey, cvalue;
    bool in = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Section(lines[i], name)) {
            in = SameName(name, section.ToUtf8());
        } else if (in && KeyValue(lines[i], ckey, cvalue) && SameName(ckey, key.ToUtf8())) {
            lines.erase(lines.begin() + static_cast<long>(i));
            return WriteLines(m_path.ToUtf8(), lines);
        }
    }
    return true;
}

bool Profile::Writable() const {
    // A write makes a temporary file beside the profile and renames it over it.
    std::filesystem::path folder = std::filesystem::path(m_path.ToUtf8()).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return false;
    return MayCreateBeneath(folder, nullptr);
}

}  // namespace tessaron

/*
 * Keeps a written record of each change a run makes, so that the changes can be reversed from the
 * newest back, by the same process or a later one. A caller gets a step number from Add before it
 * touches the machine, then reports the result with Made, NotMade or Undone. The changes still to
 * be undone are held in m_entries; the appended lines let Read rebuild that list, and Adopt turns
 * it into a journal that Undo can work on. What differs between kinds of change sits in the table
 * kKinds.
 */
#include "setup/core/Journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/fs/FileMode.h"
#include "platform/system/SystemInfo.h"
#include "platform/text/KeyValueText.h"
#include "platform/time/Clock.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {
namespace fs = std::filesystem;
namespace {

using UndoFunction = bool (*)(const JournalEntry&, UndoContext&);

struct Kind {
    Change change;
    const char* token;  // in the file
    const char* what;   // in the texts, before the entry's name
    // Returns true for Undo to report the change as undone, false for it to say nothing; a failure
    // is told by throwing, which keeps the entry.
    UndoFunction undo;
};

// Every value of Change needs a row, since writing, reading, describing and undoing all go through
// this table. The tokens are the file format: after renaming one, EntryOf no longer knows the
// lines written with the old word.
const Kind kKinds[] = {
    {Change::kAccountMade, "account", "the account ", UndoAccount},
    {Change::kFolderMade, "folder", "the folder ", UndoFolder},
    {Change::kOwnerChanged, "owner", "the owner and mode of ", UndoOwner},
    {Change::kFileMade, "file", "the file ", UndoFile},
    {Change::kDatabaseFile, "database-file", "the database file ", UndoDatabaseFile},
    {Change::kFileReplaced, "replaced", "the changes to ", UndoReplacedFile},
    {Change::kRoleMade, "role", "the PostgreSQL role ", UndoRole},
    {Change::kDatabaseMade, "database", "the PostgreSQL database ", UndoPgDatabase},
    {Change::kSaPasswordSet, "sa-password", "the new password of sa in the database of ",
     UndoSaPassword},
    {Change::kUnitInstalled, "unit", "the service ", UndoUnit},
    {Change::kUnitReplaced, "unit-replaced", "the changes to the service ", UndoReplacedUnit},
    {Change::kNginxReloaded, "nginx-reload", "the reload of nginx", UndoNginxReload},
    {Change::kCheckServer, "check-server", "the check's kaServer on ", UndoCheckServer},
};

const Kind& KindOf(Change change) {
    for (const Kind& k : kKinds)
        if (k.change == change) return k;
    // Reached only for a Change without a row, which would then be written as "account" and undone
    // by UndoAccount.
    return kKinds[0];
}

// Numbers are written in decimal, the mode too, and EntryOf reads them in base 10: mode 0755
// stands in the file as 493.
std::string Line(const JournalEntry& e) {
    std::string line;
    AppendKeyValue(line, "step", std::to_string(e.step));
    AppendKeyValue(line, "change", KindOf(e.change).token);
    AppendKeyValue(line, "name", e.name);
    if (!e.where.empty()) AppendKeyValue(line, "where", e.where);
    if (!e.backup.empty()) AppendKeyValue(line, "backup", e.backup);
    if (e.change == Change::kOwnerChanged) {
        AppendKeyValue(line, "user", std::to_string(e.user));
        AppendKeyValue(line, "group", std::to_string(e.group));
        AppendKeyValue(line, "mode", std::to_string(e.mode));
    }
    return line;
}

// Text that does not start with a number gives 0. Add never hands out 0, as m_nextStep starts at
// 1, so Read can take it as a missing step number.
std::size_t Number(const std::string& text) {
    return static_cast<std::size_t>(std::strtoull(text.c_str(), nullptr, 10));
}

// An intent line as an entry; nothing for an outcome line or a line of no known change. A journal
// of an older set-up has no step numbers and wrote a change only once it was made.
std::optional<JournalEntry> EntryOf(const std::vector<KeyValuePart>& parts) {
    JournalEntry e;
    bool known = false, numbered = false;
    for (const KeyValuePart& part : parts) {
        const std::string& v = part.value;
        if (part.key == "change") {
            for (const Kind& k : kKinds)
                if (v == k.token) {
                    e.change = k.change;
                    known = true;
                }
        } else if (part.key == "step") {
            e.step = Number(v);
            numbered = true;
        } else if (part.key == "name") {
            e.name = v;
        } else if (part.key == "where") {
            e.where = v;
        } else if (part.key == "backup") {
            e.backup = v;
        } else if (part.key == "user") {
            e.user = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (part.key == "group") {
            e.group = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (part.key == "mode") {
            e.mode = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
        }
    }
    // Outcome lines have no change part, so they end here and Read goes on to look for their
    // outcome.
    if (!known) return std::nullopt;
    e.made = !numbered;
    return e;
}

// FNV-1a, enough to give each profile path a file name of its own.
std::string HashHex(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    // The bytes must be unsigned: a sign-extended byte above 0x7f would change the hash, and with
    // it the journal's file name.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

std::string Now() {
    return GetSystemClock().Now().Format(u"%Y-%m-%d %H:%M:%S").ToUtf8();
}

}  // namespace

std::string Journal::Describe(const JournalEntry& entry) {
    std::string text = KindOf(entry.change).what + entry.name;
    if (!entry.made) text += " (the run ended while making it: it may or may not be there)";
    return text;
}

std::string Journal::Token(Change change) {
    return KindOf(change).token;
}

Journal::~Journal() {
    CloseAppendFile(m_fd);
}

// The path is made absolute and normalized as text before it is hashed, so /etc/a/../b.conf and
// /etc/b.conf share one journal. The profile need not exist.
fs::path Journal::FileFor(const fs::path& stateDir, const fs::path& profile) {
    return stateDir / ("journal-" + HashHex(fs::absolute(profile).lexically_normal().string()));
}

std::vector<fs::path> Journal::FilesIn(const fs::path& stateDir) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With ec given, a folder that cannot be opened yields an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(stateDir, ec)) {
        const std::string name = entry.path().filename().string();
        // "journal" alone is an older set-up's, of any install.
        if ((name == "journal" || name.rfind("journal-", 0) == 0) &&
            name.find(".tmp") == std::string::npos)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool Journal::Left::Concerns(const std::string& runProfile, const std::string& runHome) const {
    if (profile.empty() && home.empty()) return true;
    return profile == runProfile || home == runHome;
}

// Replays the lines from the top: an intent adds an entry, made marks it, none and undone remove
// it. After step=1, step=2, made=1, none=2 only entry 1 is left, marked as made. The first line is
// taken as the header whatever it holds.
std::optional<Journal::Left> Journal::Read(const fs::path& file) {
    int error = 0;
    const std::optional<std::string> text = ReadWholeFile(file, 1 << 20, &error);
    if (!text) return std::nullopt;
    Left left;
    left.file = file;
    std::size_t at = 0;
    bool first = true;
    while (at < text->size()) {
        const std::size_t end = text->find('\n', at);
        if (end == std::string::npos) break;  // a last line a kill cut short
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        const std::vector<KeyValuePart> parts = SplitKeyValueText(line);
        if (first) {
            first = false;
            for (const KeyValuePart& part : parts) {
                if (part.key == "pid") left.pid = std::strtol(part.value.c_str(), nullptr, 10);
                if (part.key == "started") left.started = part.value;
                if (part.key == "profile") left.profile = part.value;
                if (part.key == "home") left.home = part.value;
            }
            continue;
        }
        if (std::optional<JournalEntry> e = EntryOf(parts)) {
            // Numbered by its place in the list, so that a later undone line can name it: the
            // third such entry becomes step 3.
            if (e->step == 0) e->step = left.entries.size() + 1;  // an older set-up's line
            left.entries.push_back(*e);
            continue;
        }
        for (const KeyValuePart& part : parts) {
            if (part.key != "made" && part.key != "none" && part.key != "undone") continue;
            const std::size_t step = Number(part.value);
            auto it = std::find_if(left.entries.begin(), left.entries.end(),
                                   [&](const JournalEntry& e) { return e.step == step; });
            if (it == left.entries.end()) break;
            if (part.key == "made") {
                it->made = true;
                for (const KeyValuePart& detail : parts)
                    if (detail.key == "where") it->where = detail.value;
            } else {
                left.entries.erase(it);
            }
            break;
        }
    }
    return left;
}

// A pid other than 0 tells Append that the header is already there. Numbering goes on past the
// highest step left: with entries 1 and 4 the next is 5, so no two entries share a number.
std::unique_ptr<Journal> Journal::Adopt(const Left& left) {
    auto journal = std::make_unique<Journal>(left.file, left.profile, left.home);
    journal->m_entries = left.entries;
    journal->m_pid = left.pid;
    journal->m_started = left.started;
    for (const JournalEntry& e : left.entries)
        journal->m_nextStep = std::max(journal->m_nextStep, e.step + 1);
    return journal;
}

// The file is opened with the first line to be written, so a run that changes nothing creates
// none. A failure throws: Add passes it on, Outcome holds it back.
void Journal::Append(const std::string& line) {
    int error = 0;
    if (m_fd < 0) {
        const bool fresh = m_pid == 0;
        m_fd = OpenAppendFile(m_file, 0600, &error);
        if (m_fd < 0)
            throw std::runtime_error("cannot write the journal " + m_file.string() + ": " +
                                     std::strerror(error));
        if (fresh) {
            m_pid = CurrentProcessId();
            m_started = Now();
            std::string header;
            AppendKeyValue(header, "tessaron-setup", "");
            AppendKeyValue(header, "pid", std::to_string(m_pid));
            AppendKeyValue(header, "started", m_started);
            AppendKeyValue(header, "profile", m_profile);
            AppendKeyValue(header, "home", m_home);
            if (!AppendSynced(m_fd, header + "\n", &error))
                throw std::runtime_error("cannot write the journal " + m_file.string() + ": " +
                                         std::strerror(error));
        }
    }
    if (!AppendSynced(m_fd, line + "\n", &error))
        throw std::runtime_error("cannot write the journal " + m_file.string() + ": " +
                                 std::strerror(error));
}

// The entry joins m_entries only after its line is synced. If Append throws, Undo therefore knows
// nothing of a change that was not to be made.
std::size_t Journal::Add(JournalEntry entry) {
    entry.step = m_nextStep++;
    entry.made = false;
    Append(Line(entry));
    m_entries.push_back(std::move(entry));
    return m_entries.back().step;
}

void Journal::Outcome(const char* key, std::size_t step, const std::string& where) {
    std::string line;
    AppendKeyValue(line, key, std::to_string(step));
    if (!where.empty()) AppendKeyValue(line, "where", where);
    try {
        // Undo calls this inside its try block, where an exception from here would make a change
        // already reversed count as a failed undo.
        Append(line);
    } catch (const std::runtime_error&) {
        // The intent stays: its undo looks before it acts.
    }
}

// An empty where keeps the one given to Add. The entry in memory is marked even when the line
// cannot be written.
void Journal::Made(std::size_t step, const std::string& where) {
    for (JournalEntry& e : m_entries)
        if (e.step == step) {
            e.made = true;
            if (!where.empty()) e.where = where;
        }
    Outcome("made", step, where);
}

void Journal::NotMade(std::size_t step) {
    std::erase_if(m_entries, [&](const JournalEntry& e) { return e.step == step; });
    Outcome("none", step, {});
}

void Journal::Undone(std::size_t step) {
    std::erase_if(m_entries, [&](const JournalEntry& e) { return e.step == step; });
    Outcome("undone", step, {});
}

// Each entry leaves the list before its undo runs; one that throws is set aside in left and the
// loop goes on with the older ones.
bool Journal::Undo(UndoContext& context, std::ostream& out) {
    std::vector<JournalEntry> left;
    while (!m_entries.empty()) {
        const JournalEntry e = m_entries.back();
        m_entries.pop_back();
        try {
            if (KindOf(e.change).undo(e, context))
                out << "undid " << KindOf(e.change).what << e.name << std::endl;
            // Also written when the undo function returned false: without an exception the step
            // counts as settled and is not tried again.
            Outcome("undone", e.step, {});
        } catch (const std::exception& failure) {
            out << "could not undo " << Describe(e) << ": " << failure.what() << std::endl;
            // Inserting at the front keeps the oldest first. If 3 and 1 of steps 1, 2, 3 fail,
            // left grows from {3} to {1, 3}, and another Undo starts with 3 again.
            left.insert(left.begin(), e);
        }
    }
    m_entries = std::move(left);
    if (!m_entries.empty()) return false;
    CloseAppendFile(m_fd);
    m_fd = -1;
    std::error_code ec;
    fs::remove(m_file, ec);
    return true;
}

void Journal::Commit() {
    std::error_code ec;
    // The kind is checked because backup is not always a path: for kSaPasswordSet it is sa's old
    // verifier, which must not reach fs::remove. A backup that cannot be removed is left without
    // failing the run.
    for (const JournalEntry& e : m_entries)
        if (!e.backup.empty() &&
            (e.change == Change::kFileReplaced || e.change == Change::kUnitReplaced))
            fs::remove(e.backup, ec);
    m_entries.clear();
    CloseAppendFile(m_fd);
    m_fd = -1;
    fs::remove(m_file, ec);
}

}  // namespace tessaron::setup

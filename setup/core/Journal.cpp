#include "setup/core/Journal.h"

#include <cerrno>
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
namespace {

using UndoFunction = bool (*)(const JournalEntry&, UndoContext&);

struct Kind {
    Change change;
    const char* token;  // in the file
    const char* what;   // in the texts, before the entry's name
    UndoFunction undo;
};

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
};

const Kind& KindOf(Change change) {
    for (const Kind& k : kKinds)
        if (k.change == change) return k;
    return kKinds[0];
}

std::string Line(const JournalEntry& e) {
    std::string line;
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

std::optional<JournalEntry> EntryOf(const std::string& line) {
    JournalEntry e;
    bool known = false;
    for (const KeyValuePart& part : SplitKeyValueText(line)) {
        const std::string& v = part.value;
        if (part.key == "change") {
            for (const Kind& k : kKinds)
                if (v == k.token) {
                    e.change = k.change;
                    known = true;
                }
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
    if (!known) return std::nullopt;
    return e;
}

std::string Now() {
    return GetSystemClock().Now().Format(u"%Y-%m-%d %H:%M:%S").ToUtf8();
}

}  // namespace

std::string Journal::Describe(const JournalEntry& entry) {
    return KindOf(entry.change).what + entry.name;
}

std::optional<Journal::Left> Journal::Read(const std::filesystem::path& file) {
    int error = 0;
    const std::optional<std::string> text = ReadWholeFile(file, 1 << 20, &error);
    if (!text) return std::nullopt;
    Left left;
    std::istringstream lines(*text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (first) {
            first = false;
            for (const KeyValuePart& part : SplitKeyValueText(line)) {
                if (part.key == "pid") left.pid = std::strtol(part.value.c_str(), nullptr, 10);
                if (part.key == "started") left.started = part.value;
            }
            continue;
        }
        if (std::optional<JournalEntry> e = EntryOf(line)) left.entries.push_back(*e);
    }
    return left;
}

void Journal::Adopt(const Left& left) {
    entries_ = left.entries;
    started_ = true;
    header_.clear();
    AppendKeyValue(header_, "tessaron-setup", "");
    AppendKeyValue(header_, "pid", std::to_string(left.pid));
    AppendKeyValue(header_, "started", left.started);
}

void Journal::Write() {
    std::string text = header_ + "\n";
    for (const JournalEntry& e : entries_) text += Line(e) + "\n";
    int error = 0;
    if (!ReplaceFileWithOwner(file_, text, {.mode = 0600}, &error))
        throw std::runtime_error("cannot write the journal " + file_.string() + ": " +
                                 std::strerror(error));
}

void Journal::Add(JournalEntry entry) {
    if (!started_) {
        started_ = true;
        AppendKeyValue(header_, "tessaron-setup", "");
        AppendKeyValue(header_, "pid", std::to_string(CurrentProcessId()));
        AppendKeyValue(header_, "started", Now());
    }
    // Kept for this run's own undo also when the file cannot take it.
    entries_.push_back(std::move(entry));
    Write();
}

bool Journal::Undo(UndoContext& context, std::ostream& out) {
    std::vector<JournalEntry> left;
    while (!entries_.empty()) {
        const JournalEntry e = entries_.back();
        entries_.pop_back();
        try {
            if (KindOf(e.change).undo(e, context)) out << "undid " << Describe(e) << std::endl;
        } catch (const std::exception& failure) {
            out << "could not undo " << Describe(e) << ": " << failure.what() << std::endl;
            left.insert(left.begin(), e);
        }
    }
    entries_ = std::move(left);
    if (entries_.empty()) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        return true;
    }
    try {
        Write();
    } catch (const std::exception& failure) {
        out << failure.what() << std::endl;
    }
    return false;
}

void Journal::Commit() {
    std::error_code ec;
    for (const JournalEntry& e : entries_)
        if (!e.backup.empty() &&
            (e.change == Change::kFileReplaced || e.change == Change::kUnitReplaced))
            std::filesystem::remove(e.backup, ec);
    entries_.clear();
    std::filesystem::remove(file_, ec);
}

}  // namespace tessaron::setup

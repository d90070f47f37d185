/*
 * Takes a consistent backup of database and files while the server runs, and parses the command
 * lines of both the backup and the restore tool. RunBackup holds commits back just long enough to
 * open a database snapshot and link the files into a private folder, then lets them go on and does
 * the slow copying from that Cut. The open snapshot and the links keep the moment fixed while the
 * server changes things. BackupManifest is filled with the digests gained while the archive is
 * written, so it goes in last; its Text and Parse must agree on the format.
 */
#include "setup/core/Backup.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/auth/Digest.h"
#include "platform/db/ConnectionString.h"
#include "platform/fs/RunLock.h"
#include "platform/system/Process.h"
#include "server/dispatch/StagedUploads.h"
#include "server/runtime/Task.h"
#include "server/sql/ServerFiles.h"
#include "setup/core/BackupArchive.h"
#include "setup/core/BackupInstall.h"
#include "setup/core/Names.h"
#include "setup/core/Setup.h"

namespace tessaron::setup {

const char kBackupUsage[] =
    "Usage: tessaron-backup [--profile FILE] [--home DIR] [--keep N] [--wait SECONDS] [--quiet]\n"
    "                       ARCHIVE|FOLDER\n"
    "       tessaron-backup --verify ARCHIVE\n";

const char kBackupHelp[] =
    "Usage: tessaron-backup [OPTION]... ARCHIVE|FOLDER\n"
    "       tessaron-backup --verify ARCHIVE\n"
    "Backs up the install while kaServer serves: its database and the files of its home\n"
    "(Attachments, Forms, Reports) as they stood at one moment, into one archive (a tar file)\n"
    "with a manifest of SHA-256 digests. Writes pause for a moment while the moment is taken.\n"
    "Given a folder, the archive is made in it as tessaron-YYYYMMDD-HHMMSS.tar (UTC).\n"
    "\n"
    "  --profile FILE   the server's profile (default: $TESSARON_PROFILE, else\n"
    "                   /etc/tessaron/tessaron.ini); its DBCN names the database\n"
    "  --home DIR       the server's home (default: the one the profile names)\n"
    "  --keep N         after a backup into a folder, keep only its N newest backups\n"
    "                   (default: keep all)\n"
    "  --wait SECONDS   how long to wait for kaServer's transactions to let the moment be\n"
    "                   taken (default: 60)\n"
    "  --verify         check an archive: every file whole and as the manifest says;\n"
    "                   changes nothing\n"
    "  --quiet          no progress\n"
    "  --help           this text\n"
    "\n"
    "No password is taken on the command line or written into the archive.\n"
    "Exit codes: 0 done (or the archive is sound), 1 failed or refused (nothing is left\n"
    "behind), 2 a wrong command line.\n";

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns an empty string when the arguments are accepted, else the reason for refusing them.
// `restore` picks the tool: an option belonging to the other one falls through to the last branch,
// so --force given to the backup tool is an unknown argument.
std::string ParseCommon(const std::vector<std::string>& args, BackupOptions& o, bool restore) {
    std::vector<std::string> plain;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        const bool hasValue = SplitLongOption(name, value);
        // Gets an option's value from either spelling: "--keep=3" has brought it along, "--keep 3"
        // takes the next argument and moves i past it. That next argument is taken as it stands,
        // even when it starts with a dash.
        const auto take = [&](std::string& into) -> std::string {
            if (!hasValue) {
                if (i + 1 >= args.size()) return "the option " + name + " needs a value";
                value = args[++i];
            }
            into = value;
            return {};
        };
        std::string number;
        if (name == "--profile") {
            if (std::string why = take(o.profile); !why.empty()) return why;
        } else if (name == "--home") {
            if (std::string why = take(o.home); !why.empty()) return why;
        } else if (!restore && (name == "--keep" || name == "--wait")) {
            if (std::string why = take(number); !why.empty()) return why;
            char* end = nullptr;
            const long n = std::strtol(number.c_str(), &end, 10);
            // The whole text has to be a number: "5x" stops strtol at the x and is refused. --keep
            // goes from 0, which keeps all backups, and --wait from 1; both end at 86400.
            if (number.empty() || *end != '\0' || n < (name == "--keep" ? 0 : 1) || n > 86400)
                return name + " takes a number";
            (name == "--keep" ? o.keep : o.waitSeconds) = static_cast<int>(n);
        } else if (!restore && name == "--verify" && !hasValue) {
            o.verify = true;
        } else if (restore && name == "--force" && !hasValue) {
            o.force = true;
        } else if (name == "--quiet" && !hasValue) {
            o.quiet = true;
        } else if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (!name.starts_with("-") || name == "-") {
            plain.push_back(args[i]);
        } else {
            return "unknown argument " + args[i];
        }
    }
    // Help is answered before the archive is asked for, so --help works alone; an argument refused
    // in the loop above still comes first.
    if (o.help) return {};
    if (plain.size() != 1) return "name one archive";
    o.archive = plain.front();
    for (const std::string* text : {&o.profile, &o.home, &o.archive})
        if (HasControlCharacter(*text)) return "a path holds a control character";
    return {};
}

// The formatted text and its terminating zero must fit the 64 bytes, since strftime leaves the
// buffer's content undefined otherwise. The longest format used here gives 28 characters.
std::string UtcStamp(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// Keeps a path one word in the manifest, whose fields are separated by blanks: "a b%c" becomes
// "a%20b%25c". The percent sign is escaped too, so that Unescaped can tell an escape from a plain
// character. Bytes above 0x7f, as in UTF-8 names, pass unchanged.
std::string Escaped(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed, and would
        // count as a control character.
        const auto b = static_cast<unsigned char>(c);
        if (b <= ' ' || b == '%' || b == 0x7f) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// The reverse of Escaped. Nothing is returned for an escape cut short, such as "%2" at the end, or
// one with lowercase digits, which Escaped does not write.
std::optional<std::string> Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const std::string hex = text.substr(i + 1, 2);
        if (hex.size() != 2 || hex.find_first_not_of("0123456789ABCDEF") != std::string::npos)
            return std::nullopt;
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
    }
    return out;
}

// A file of the cut: its place in the archive, its link in the cut's folder, its size then.
struct CutFile {
    // Relative to the archive's root and with forward slashes, such as "Attachments/" followed by
    // the name; the manifest uses it as its key.
    std::string path;
    fs::path link;
    std::uint64_t size = 0;
};

// The moment of the backup: the database's snapshot held open, and the files as they were.
struct Cut {
    // Its transaction must stay open until the database is copied, long after commits have
    // resumed.
    std::unique_ptr<Connection> snapshot;
    std::string snapshotId;  // PostgreSQL: the exported snapshot pg_dump reads
    // The task ids in the snapshot; LinkFiles uses them to decide which task folders belong to the
    // backup.
    std::set<long long> tasks;
    std::vector<std::pair<std::string, std::string>> columns;
    std::vector<CutFile> files;
};

// The connection that keeps new commits out until it goes; BackupError after the deadline.
std::unique_ptr<Connection> StopCommits(const BackupTarget& target, Clock::time_point deadline,
                                        ProgressLine& progress) {
    // The lock timeout bounds one attempt, not the whole wait: after about a second without the
    // lock, control returns to the loop, which checks the deadline and reports progress.
    ConnectionOptions options;
    options.createDatabase = false;
    options.installSupportObjects = false;
    options.lockTimeout = std::chrono::milliseconds(1000);
    std::unique_ptr<Connection> conn = OpenDatabase(target, options);
    std::string tables;
    for (const std::string& table : conn->TableNames()) {
        if (!tables.empty()) tables += ", ";
        tables += table;
    }
    for (;;) {
        try {
            // For SQLite the write transaction alone holds other writers off. PostgreSQL lets
            // writers run side by side, so there every table is locked as well; EXCLUSIVE mode
            // waits for transactions that have written and blocks new writes, while plain reads go
            // on.
            conn->BeginTrans(TransactionStart::kWrite);
            if (!target.sqlite)
                conn->Execute(CString::FromUtf8("LOCK TABLE " + tables + " IN EXCLUSIVE MODE"));
            // Handed over with its transaction open: the locks last until the caller rolls back or
            // drops the connection.
            return conn;
        } catch (const DbError& e) {
            // A failed statement leaves a PostgreSQL transaction unusable until it is rolled back,
            // and the locks have to be asked for afresh in the next round.
            if (conn->TransactionLevel() > 0) conn->RollbackTrans();
            // Only a lock conflict is worth another try; another database error would come back
            // each time until the deadline.
            if (e.Code() != kDbLockConflict)
                throw BackupError("cannot stop new commits: " + e.Description().ToUtf8());
            // Looked at after an attempt, so at least one is made however short the wait.
            if (Clock::now() > deadline)
                throw BackupError(
                    "kaServer's transactions left no moment for the backup; try again later or "
                    "with a longer --wait");
        }
        progress.Say("waiting for kaServer's transactions to end");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A session's mark: its number, then kCommittingMark.
bool IsCommitMark(const std::string& name) {
    const std::string_view mark = server::kCommittingMark;
    if (!name.ends_with(mark) || name.size() == mark.size()) return false;
    // The first character that is no digit has to be where the mark starts. With M for the mark,
    // "12M" passes; "1a2M" fails, as its first other character is at 1 and not at 3.
    return name.find_first_not_of("0123456789") == name.size() - mark.size();
}

// Waits until no commit's mark stands beside a staging folder: every committed transaction's
// files are then in their folders. The nodes of a shared root keep their staging folders one level
// down (.staging/<node>), and a backup waits for the commits of every node.
void WaitForCommitsInFlight(const fs::path& files, Clock::time_point deadline,
                            ProgressLine& progress) {
    // Has to run while StopCommits' connection holds its locks. Otherwise a new commit could set
    // its mark right after the last look, and its rows would be in the snapshot without their
    // files.
    const fs::path staging = files / "Attachments" / server::kStagingFolderName;
    for (;;) {
        std::error_code error;
        std::string mark;
        fs::recursive_directory_iterator it(staging, fs::directory_options::none, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            // An error code apart from the walk's: an entry that cannot be examined counts as no
            // folder and does not end the loop.
            std::error_code kind;
            const bool folder = it->is_directory(kind) && !it->is_symlink(kind);
            // A session's staged files lie beneath <session>/ or <node>/<session>/: only the
            // first two levels can hold a mark.
            if (folder && it.depth() >= 1) it.disable_recursion_pending();
            if (IsCommitMark(it->path().filename().string())) mark = it->path().string();
        }
        // A staging folder that does not exist means that no commit is in flight, so it is no
        // failure.
        if (error && error != std::errc::no_such_file_or_directory)
            throw BackupError("cannot look into " + staging.string() + ": " + error.message());
        if (mark.empty()) return;
        if (Clock::now() > deadline)
            throw BackupError("a commit of kaServer has not put its files in place (" + mark +
                              " stands); is kaServer stuck? Restarting it removes the mark");
        progress.Say("waiting for kaServer to put committed files in place");
        // Writers are held up during this wait, hence a much shorter pause than the one in
        // StopCommits.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The snapshot's transaction, opened while commits are stopped.
void TakeSnapshot(const BackupTarget& target, Cut& cut) {
    ConnectionOptions options;
    options.createDatabase = false;
    options.installSupportObjects = false;
    options.readOnly = !target.sqlite;
    cut.snapshot = OpenDatabase(target, options);
    Connection& conn = *cut.snapshot;
    // A deferred SQLite transaction fixes its view at its first read, not at its begin. The query
    // for the tasks below is that read, so it must run before the caller lets commits go on.
    conn.BeginTrans(TransactionStart::kDeferred);
    // pg_dump works over a connection of its own and can share this view only by the exported id,
    // which is valid while the exporting transaction stays open.
    if (!target.sqlite) {
        Recordset rs;
        rs.Open(CString(u"SELECT pg_export_snapshot()"), conn);
        cut.snapshotId = rs.GetValue(0L).ToString().ToUtf8();
    }
    Recordset rs;
    rs.Open(CString(u"SELECT TASK_ID FROM SYS_INST_TASKS"), conn);
    for (; !rs.IsEOF(); rs.MoveNext())
        cut.tasks.insert(std::stoll(rs.GetValue(0L).ToString().ToUtf8()));
    cut.columns = TableColumns(conn);
}

// Links (or, across file systems, copies) every plain file beneath `from` into `to`.
void LinkTree(const fs::path& from, const std::string& prefix, const fs::path& to, Cut& cut) {
    // A hard link copies no data, which keeps the pause for writers short, and it still reaches
    // the content after the server has deleted the original name. A folder that does not exist
    // adds nothing.
    std::error_code error;
    if (!fs::exists(from, error)) return;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only hidden folders are passed over; a hidden file beneath `from` is taken like any
        // other.
        if (name.starts_with(".") && it->is_directory(error)) {
            it.disable_recursion_pending();  // the server's own folders and what hides
            continue;
        }
        // is_regular_file follows symbolic links, so a link to a plain file has to be ruled out
        // separately.
        if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
        const fs::path relative = it->path().lexically_relative(from);
        const fs::path link = to / relative;
        fs::create_directories(link.parent_path(), error);
        if (error) break;
        fs::create_hard_link(it->path(), link, error);
        // Whatever kept the link from being made, a copy is tried before the backup is given up.
        if (error) {
            error.clear();
            fs::copy_file(it->path(), link, error);
            if (error) break;
        }
        // The size at the cut: it goes into the manifest and is what the archive is told to expect
        // for this file.
        const std::uintmax_t size = fs::file_size(link, error);
        if (error) break;
        cut.files.push_back({prefix + "/" + relative.generic_string(), link, size});
    }
    if (error)
        throw BackupError("cannot take the files of " + from.string() + ": " + error.message());
}

// The files of the cut: the home's folders, and of Attachments the folders of the snapshot's
// tasks with whatever else is there that is no task folder.
void LinkFiles(const BackupTarget& target, const fs::path& cutFolder, Cut& cut) {
    for (const char* folder : kHomeFolders) {
        const fs::path from = target.files / folder;
        if (std::string(folder) != "Attachments") {
            LinkTree(from, folder, cutFolder / folder, cut);
            continue;
        }
        std::error_code error;
        fs::directory_iterator it(from, error);
        if (error == std::errc::no_such_file_or_directory) continue;
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with(".")) continue;
            // A task folder is taken only if the snapshot holds its task: for "Task_42", 42 must
            // be in cut.tasks. A folder of a task added or removed around the cut would otherwise
            // be files without a row. At most ten digits are let through, so that stoll cannot
            // overflow, and the name must be spelled exactly as TaskFolderName spells it.
            if (name.starts_with("Task_")) {
                const std::string digits = name.substr(5);
                const bool numeric = !digits.empty() && digits.size() <= 10 &&
                                     digits.find_first_not_of("0123456789") == std::string::npos;
                if (!numeric || !cut.tasks.count(std::stoll(digits)) ||
                    server::TaskFolderName(static_cast<LONG>(std::stoll(digits))) != name)
                    continue;  // no task of the snapshot's
            }
            const std::string prefix = std::string(folder) + "/" + name;
            // What is no task folder is kept without asking the database: a folder with all
            // beneath it, a loose file by a link or a copy as in LinkTree.
            if (it->is_directory(error)) {
                LinkTree(it->path(), prefix, cutFolder / folder / name, cut);
            } else if (it->is_regular_file(error) && !it->is_symlink(error)) {
                fs::create_directories(cutFolder / folder, error);
                const fs::path link = cutFolder / folder / name;
                fs::create_hard_link(it->path(), link, error);
                if (error) {
                    error.clear();
                    fs::copy_file(it->path(), link, error);
                }
                if (!error) cut.files.push_back({prefix, link, fs::file_size(link, error)});
            }
        }
        if (error)
            throw BackupError("cannot take the files of " + from.string() + ": " + error.message());
    }
}

// Removes the older backups of the folder beyond the newest `keep`.
void KeepNewest(const fs::path& folder, int keep, std::ostream& out) {
    // `keep` must be at least 1, as zero would remove every backup found. The new archive must
    // already be in the folder, since it counts among the newest.
    std::vector<fs::path> backups;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The form RunBackup gives its names: 9 characters for "tessaron-", 15 for the stamp and 4
        // for ".tar" make 28. Archives named otherwise by hand are left alone.
        if (name.size() == 28 && name.starts_with("tessaron-") && name.ends_with(".tar"))
            backups.push_back(it->path());
    }
    // The stamp has a fixed width and runs from year to second in UTC, so the order of names is
    // the order of time, oldest first.
    std::sort(backups.begin(), backups.end());
    // With 5 backups and keep 2, the entries 0, 1 and 2 go. Adding to i instead of subtracting
    // from the size avoids an unsigned wrap when there are fewer backups than `keep`.
    for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < backups.size(); ++i) {
        fs::remove(backups[i], error);
        out << "removed the older backup " << backups[i].string() << "\n";
    }
}

}  // namespace

// An empty result means that the options are filled in and can be used; otherwise it is the
// message for the user.
std::string ParseBackupArgs(const std::vector<std::string>& args, BackupOptions& options) {
    return ParseCommon(args, options, false);
}

std::string ParseRestoreArgs(const std::vector<std::string>& args, BackupOptions& options) {
    return ParseCommon(args, options, true);
}

// Writes one record per line, its kind first. Only paths are escaped; table and column names go in
// as they are and must hold no blanks to be read back. The closing "end" line carries the digest
// of every byte before it.
std::string BackupManifest::Text() const {
    std::ostringstream text;
    text << "Tessaron backup 1\n"
         << "database " << database << "\n"
         << "created " << created << "\n"
         << "tasks " << tasks << "\n";
    for (const auto& [table, column] : columns) text << "column " << table << " " << column << "\n";
    for (const auto& [path, file] : files)
        text << "file " << file.sha256 << " " << file.size << " " << Escaped(path) << "\n";
    std::string body = text.str();
    Sha256 sha;
    sha.Update(body);
    return body + "end " + sha.HexDigest() + "\n";
}

BackupManifest BackupManifest::Parse(const std::string& text) {
    const auto damaged = [](const std::string& why) {
        return BackupError("the archive's manifest is damaged: " + why);
    };
    // The last "end " in the text is the closing line, as the hex digest after it cannot contain
    // one. It must also stand at the start of a line.
    const std::size_t end = text.rfind("end ");
    if (!text.starts_with("Tessaron backup 1\n") || end == std::string::npos ||
        (end > 0 && text[end - 1] != '\n'))
        throw BackupError("the archive holds no manifest of a Tessaron backup");
    Sha256 sha;
    sha.Update(std::string_view(text).substr(0, end));
    // Comparing the whole rest of the text also refuses anything that follows the digest. This
    // comes before the records are read, so a manifest cut short or altered by damage is not taken
    // apart.
    if (text.substr(end) != "end " + sha.HexDigest() + "\n") throw damaged("its digest is wrong");
    BackupManifest m;
    std::istringstream lines(text.substr(0, end));
    std::string line;
    // Skips the heading, which was compared above.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "database") {
            words >> m.database;
        } else if (kind == "created") {
            words >> m.created;
        } else if (kind == "tasks") {
            words >> m.tasks;
        } else if (kind == "column") {
            std::string table, column;
            words >> table >> column;
            m.columns.emplace_back(table, column);
        } else if (kind == "file") {
            File file;
            std::string path;
            words >> file.sha256 >> file.size >> path;
            const std::optional<std::string> real = Unescaped(path);
            // A missing field or a size that is no number leaves the stream failed. Duplicates are
            // looked up by the unescaped path, so two spellings of one path are caught as well.
            if (!words || file.sha256.size() != 64 || !real || m.files.count(*real))
                throw damaged(line);
            m.files[*real] = file;
        } else {
            // A kind not known here is refused, not skipped: a new record in Text needs its branch
            // here too.
            throw damaged(line);
        }
    }
    if (m.database != "sqlite" && m.database != "postgresql") throw damaged("no database kind");
    return m;
}

int RunBackup(const BackupOptions& options, std::ostream& out, std::ostream& err) {
    if (options.verify) return RunVerify(options, out, err);
    ProgressLine progress(out, options.quiet);
    std::optional<fs::path> cutFolder;
    std::optional<fs::path> databaseCopy;
    // Removes only what the run has set so far. cutFolder is set after the lock is taken, so a run
    // refused because of another backup does not delete that one's links.
    const auto cleanUp = [&] {
        std::error_code error;
        if (cutFolder) fs::remove_all(*cutFolder, error);
        if (databaseCopy) fs::remove(*databaseCopy, error);
    };
    try {
        const BackupTarget target = ResolveTarget(options);
        fs::path folder = options.archive, name;
        std::error_code error;
        // An existing folder gets an archive named by the time; anything else is the archive's own
        // path. "backups/x.tar" gives the folder "backups" and the name "x.tar", and a bare
        // "x.tar" goes into the current folder.
        if (fs::is_directory(folder, error)) {
            name = UtcStamp("tessaron-%Y%m%d-%H%M%S.tar");
        } else {
            name = folder.filename();
            folder = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
            if (options.keep > 0) throw BackupError("--keep needs a folder to back up into");
        }
        // One backup of a home at a time: the cut's folder is the run's own.
        long holder = 0;
        int lockError = 0;
        const std::optional<RunLock> lock =
            RunLock::TryTake(target.home / ".backup.lock", &holder, &lockError);
        if (!lock) {
            throw BackupError(holder != 0
                                  ? "another backup (process " + std::to_string(holder) +
                                        ") runs on this home"
                                  : "cannot lock " + (target.home / ".backup.lock").string() +
                                        ": " + ErrnoText(lockError));
        }
        cutFolder = target.home / ".backup-cut";
        fs::remove_all(*cutFolder, error);  // what a killed run left
        ArchiveWriter archive(folder, name.string());
        const std::string created = UtcStamp("%Y-%m-%dT%H:%M:%SZ");
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

        // The cut.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.waitSeconds);
        Cut cut;
        {
            // The order makes rows and files match: no new commits, then the files of the finished
            // ones in place, then the snapshot, then the links, which need the snapshot's task
            // ids. An exception on the way drops `stop`, which lets commits go on.
            std::unique_ptr<Connection> stop = StopCommits(target, deadline, progress);
            WaitForCommitsInFlight(target.files, deadline, progress);
            TakeSnapshot(target, cut);
            fs::create_directory(*cutFolder, error);
            if (error)
                throw BackupError("cannot make " + cutFolder->string() + ": " + error.message());
            LinkFiles(target, *cutFolder, cut);
            // Nothing was written through this connection; the rollback just gives up the locks
            // and ends the pause for the server.
            stop->RollbackTrans();
        }
        progress.Say("taken at " + created + ": " + std::to_string(cut.tasks.size()) + " tasks, " +
                         std::to_string(cut.files.size()) + " files",
                     true);

        // The database as the snapshot sees it.
        databaseCopy = folder / ("." + name.string() + ".database.partial");
        fs::remove(*databaseCopy, error);
        if (target.sqlite) {
            // Copied through the snapshot's own connection, so that commits made since the cut
            // stay out of the copy.
            cut.snapshot->CopyDatabaseTo(databaseCopy->string(), [&](long done, long total) {
                progress.Say("copying the database: " + std::to_string(done) + " of " +
                             std::to_string(total) + " pages");
            });
        } else {
            PgClientEnvironment env(target);
            ProcessOptions run;
            run.searchPath = true;
            run.environment = env.Variables();
            // The dump holds the database's content in plain form, so only the account running the
            // backup gets access to the file.
            run.umask = 077;
            // With --data-only the dump has the rows but no table definitions, so it can only be
            // loaded where the tables exist.
            const ProcessResult dumped =
                RunProcess({"pg_dump", "--data-only", "--no-owner", "--no-privileges",
                            "--snapshot=" + cut.snapshotId, "--file=" + databaseCopy->string()},
                           run);
            if (!dumped.Succeeded())
                throw BackupError("pg_dump failed: " +
                                  (dumped.started ? dumped.output : dumped.error));
        }
        // Not before the copy or the dump is complete, as both read through this transaction.
        cut.snapshot->RollbackTrans();
        cut.snapshot.reset();

        // The archive.
        BackupManifest manifest;
        manifest.database = target.KindName();
        manifest.created = created;
        manifest.tasks = static_cast<long long>(cut.tasks.size());
        manifest.columns = cut.columns;
        // Counts contents only; the archive's headers and its manifest are left out, hence the
        // "about" in the progress line.
        std::uint64_t total = fs::file_size(*databaseCopy, error);
        for (const CutFile& file : cut.files) total += file.size;
        archive.progress = [&](std::uint64_t written) {
            progress.Say("writing the archive: " + Megabytes(written) + " of about " +
                         Megabytes(total));
        };
        const std::string dbEntry = target.sqlite ? kSqliteEntry : kPostgresEntry;
        const std::uint64_t dbSize = fs::file_size(*databaseCopy, error);
        if (error) throw BackupError("the database's copy is gone: " + error.message());
        // AddFile's result is kept as the file's digest, so the manifest describes what was put
        // into the archive and can only be written once every file is in.
        manifest.files[dbEntry] = {archive.AddFile(dbEntry, *databaseCopy, dbSize, now), dbSize};
        for (const CutFile& file : cut.files)
            manifest.files[file.path] = {archive.AddFile(file.path, file.link, file.size, now),
                                         file.size};
        archive.AddText(kManifestEntry, manifest.Text(), now);
        archive.Finish();
        cleanUp();
        out << "backed up " << manifest.tasks << " tasks and " << cut.files.size() << " files ("
            << Megabytes(archive.BytesWritten()) << ") into " << (folder / name).string() << "\n";
        // Older backups go only after the new one is finished, so a failed run does not cost an
        // earlier backup.
        if (options.keep > 0) KeepNewest(folder, options.keep, out);
        return kExitSucceeded;
    } catch (const BackupError& e) {
        cleanUp();
        err << "tessaron-backup: " << e.what() << "; no backup was made\n";
    } catch (const DbError& e) {
        // DbError is caught on its own because its text comes from Description and needs
        // converting to UTF-8. Each handler cleans up first and then falls through to the failure
        // code.
        cleanUp();
        err << "tessaron-backup: the database: " << e.Description().ToUtf8()
            << "; no backup was made\n";
    } catch (const std::exception& e) {
        cleanUp();
        err << "tessaron-backup: " << e.what() << "; no backup was made\n";
    }
    return kExitFailed;
}

}  // namespace tessaron::setup

// tessaron-backup --verify and tessaron-restore (setup/core/Backup.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "platform/db/ConnectionString.h"
#include "platform/fs/BeneathFolder.h"
#include "platform/fs/FileMode.h"
#include "platform/system/Process.h"
#include "setup/core/Backup.h"
#include "setup/core/BackupArchive.h"
#include "setup/core/BackupInstall.h"
#include "setup/core/Setup.h"

namespace tessaron::setup {

const char kRestoreUsage[] =
    "Usage: tessaron-restore [--profile FILE] [--home DIR] [--force] "
    "[--quiet] ARCHIVE\n";

const char kRestoreHelp[] =
    "Usage: tessaron-restore [OPTION]... ARCHIVE\n"
    "Restores a backup of tessaron-backup into this install: its database and the files of\n"
    "its home (Attachments, Forms, Reports) become the archive's. Make the install first\n"
    "(tessaron-setup, on the same kind of database as the backup's) and stop its services\n"
    "(systemctl stop tessaron-web kaServer); start them again after. The archive is read\n"
    "whole and checked before anything changes; an install that holds work (tasks,\n"
    "workflows, users besides sa, attachments) is refused unless --force.\n"
    "\n"
    "  --profile FILE   the server's profile (default: $TESSARON_PROFILE, else\n"
    "                   /etc/tessaron/tessaron.ini); its DBCN names the database\n"
    "  --home DIR       the server's home (default: the one the profile names)\n"
    "  --force          replace an install that holds work\n"
    "  --quiet          no progress\n"
    "  --help           this text\n"
    "\n"
    "Exit codes: 0 restored, 1 refused or failed (nothing was changed), 2 a wrong command\n"
    "line.\n";

namespace {

namespace fs = std::filesystem;

// Reads the archive through and checks it against its manifest; `begin` and `data` hear every
// entry but the manifest.
BackupManifest CheckArchive(
    const fs::path& file, ProgressLine& progress,
    const std::function<void(const std::string&, std::uint64_t)>& begin = {},
    const std::function<void(const char*, std::size_t)>& data = {}) {
    // The manifest is the archive's last entry, so `begin` and `data` receive every file before it
    // has been compared with anything. What a caller writes from them may be used only once this
    // function has returned without throwing.
    std::string manifestText;
    bool inManifest = false;
    const std::vector<ArchiveEntry> entries = ReadArchive(
        file,
        [&](const std::string& path, std::uint64_t size) {
            // Set at the start of each entry; the data callback below uses it to tell manifest
            // bytes from file bytes.
            inManifest = path == kManifestEntry;
            if (inManifest) {
                // The manifest is collected in memory, so its size is limited: 256u << 20 is
                // 268435456 bytes, or 256 MiB. Text already collected means that a second manifest
                // has begun, which is refused as well.
                if (size > (256u << 20) || !manifestText.empty())
                    throw BackupError("the archive's manifest is damaged");
                return;
            }
            if (begin) begin(path, size);
        },
        [&](const char* bytes, std::size_t size) {
            if (inManifest)
                manifestText.append(bytes, size);
            else if (data)
                data(bytes, size);
        },
        [&](std::uint64_t done, std::uint64_t total) {
            progress.Say("reading the archive: " + Megabytes(done) + " of " + Megabytes(total));
        });
    if (entries.empty() || entries.back().path != kManifestEntry)
        throw BackupError("the archive holds no manifest at its end (cut short?)");
    const BackupManifest manifest = BackupManifest::Parse(manifestText);
    std::set<std::string> seen;
    // The bound i + 1 leaves out the last entry, which is the manifest itself.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        const auto listed = manifest.files.find(entry.path);
        // insert().second is false for a path seen before, so a file held twice is refused along
        // with one that is not listed.
        if (listed == manifest.files.end() || !seen.insert(entry.path).second)
            throw BackupError("the archive holds a file its manifest does not name: " + entry.path);
        if (listed->second.size != entry.size || listed->second.sha256 != entry.sha256)
            throw BackupError("the archive's " + entry.path +
                              " is damaged: its bytes are not those the backup took");
    }
    // The loop above checks the archive against the manifest, this one the manifest against the
    // archive. Together they ensure that both name the same files, each once.
    for (const auto& listed : manifest.files)
        if (!seen.count(listed.first)) throw BackupError("the archive lacks " + listed.first);
    // Any kind other than "sqlite" is expected to hold the PostgreSQL entry. Since the database is
    // certain to be listed from here on, callers can subtract 1 from files.size() to count the
    // other files.
    const std::string dbEntry = manifest.database == "sqlite" ? kSqliteEntry : kPostgresEntry;
    if (!manifest.files.count(dbEntry)) throw BackupError("the archive holds no database");
    return manifest;
}

// A query without rows counts as 0. The first column is read as text, and std::stoll throws if it
// is no number.
long long CountOf(Connection& conn, const char16_t* sql) {
    Recordset rs;
    rs.Open(CString(sql), conn);
    return rs.IsEOF() ? 0 : std::stoll(rs.GetValue(0L).ToString().ToUtf8());
}

// A process that has the SQLite file open (0: none seen; as another account than root, only
// one's own processes are seen).
long ProcessUsingFile(const fs::path& file) {
    // The links under /proc/PID/fd hold resolved paths, so the file's own path must be resolved
    // before the two can be equal. A file that does not exist cannot be found in use and gives 0.
    std::error_code error;
    const fs::path real = fs::canonical(file, error);
    if (error) return 0;
    // /proc/self links to this process's number. It is skipped because RunRestore still has its
    // own connection open on the database when it calls this.
    const std::string self = fs::read_symlink("/proc/self", error).string();
    for (fs::directory_iterator proc("/proc", error); !error && proc != fs::directory_iterator();
         proc.increment(error)) {
        const std::string pid = proc->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        // Each process has its own error code, so one that has ended, or whose descriptors may not
        // be read, is passed over without stopping the outer walk.
        std::error_code fdError;
        for (fs::directory_iterator fd(proc->path() / "fd", fdError);
             !fdError && fd != fs::directory_iterator(); fd.increment(fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd->path(), linkError) == real) return std::stol(pid);
        }
    }
    return 0;
}

// What the install holds that a restore would replace; empty when it is fresh.
std::string WorkHeld(const BackupTarget& target, Connection& conn) {
    // Only counts above zero are named, which gives text such as "3 tasks, 2 users besides sa" and
    // leaves a fresh install with an empty string.
    std::string held;
    const auto add = [&](long long n, const char* what) {
        if (n <= 0) return;
        held += (held.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(CountOf(conn, u"SELECT COUNT(*) FROM SYS_INST_TASKS"), "tasks");
    add(CountOf(conn, u"SELECT COUNT(*) FROM SYS_BPS_WFS"), "workflows");
    // The 1 taken off is sa's own row, so a table with sa alone gives 0 and is not mentioned.
    add(CountOf(conn, u"SELECT COUNT(*) FROM SYS_BPS_USERS") - 1, "users besides sa");
    long long files = 0;
    std::error_code error;
    // A missing Attachments folder sets the error and counts as no entries. Only the top level is
    // counted, without names that start with a dot.
    for (fs::directory_iterator it(target.files / "Attachments", error);
         !error && it != fs::directory_iterator(); it.increment(error))
        if (!it->path().filename().string().starts_with(".")) ++files;
    add(files, "entries in Attachments");
    return held;
}

// Writes the entries of the archive into their places beneath the restore's folder (the
// database to its own path), each file checked for being written whole.
class Extractor {
public:
    Extractor(fs::path filesRoot, fs::path database, std::string dbEntry)
        : m_root(std::move(filesRoot)),
          m_database(std::move(database)),
          m_dbEntry(std::move(dbEntry)) {}
    ~Extractor() { Close(); }

    // Entries have no end signal of their own, so each Begin finishes the file before it, and the
    // last file needs a Close from the caller.
    void Begin(const std::string& path, std::uint64_t) {
        Close();
        const fs::path target = path == m_dbEntry ? m_database : m_root / path;
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error)
            throw BackupError("cannot make " + target.parent_path().string() + ": " +
                              error.message());
        // The "x" makes fopen fail if the file already exists, so nothing is overwritten.
        // Leftovers of an earlier run must therefore be removed before extraction starts.
        m_file = std::fopen(target.c_str(), "wbx");
        if (m_file == nullptr)
            throw BackupError("cannot write " + target.string() + ": " + ErrnoText(errno));
        m_current = target;
    }
    // Needs a Begin before it, which opens m_file; a short write, as on a full disk, ends the
    // restore.
    void Data(const char* bytes, std::size_t size) {
        if (std::fwrite(bytes, 1, size, m_file) != size)
            throw BackupError("cannot write " + m_current.string() + ": " + ErrnoText(errno));
    }
    void Close() {
        if (m_file == nullptr) return;
        // fwrite may leave bytes in the buffer, so a full disk can show up only at the flush. The
        // errno of the flush is saved before fclose can change it.
        const bool flushed = std::fflush(m_file) == 0;
        const int error = errno;
        const bool closed = std::fclose(m_file) == 0;
        // Cleared before the throw, so that another Close returns at once and does not close the
        // same stream twice.
        m_file = nullptr;
        if (!flushed || !closed)
            throw BackupError("cannot write " + m_current.string() + ": " + ErrnoText(error));
    }

private:
    fs::path m_root, m_database;
    std::string m_dbEntry;
    std::FILE* m_file = nullptr;
    fs::path m_current;
};

// Gives the tree the owner of the folder it replaces (files 0640, folders its mode).
void TakeOwner(const fs::path& root, const PathState& owner) {
    int error = 0;
    // Every path gets the replaced folder's user and group. With a folder of mode 0750, all
    // folders in the tree become 0750 and all files 0640.
    const auto set = [&](const fs::path& path, unsigned mode) {
        if (!SetOwnerAndMode(path, FileOwner{owner.user, owner.group, mode}, &error))
            throw BackupError("cannot give " + path.string() + " its owner: " + ErrnoText(error));
    };
    set(root, owner.mode);
    std::error_code walk;
    for (fs::recursive_directory_iterator it(root, walk);
         !walk && it != fs::recursive_directory_iterator(); it.increment(walk))
        set(it->path(), it->is_directory() ? owner.mode : 0640);
    // The loop ends in the same way on an error as at the end of the tree, so the error has to be
    // looked at here, or part of the tree could keep the wrong owner.
    if (walk) throw BackupError("cannot walk " + root.string() + ": " + walk.message());
}

void SyncPath(const fs::path& file) {
    int error = 0;
    const std::optional<BeneathFolder> folder = BeneathFolder::Open(file.parent_path(), &error);
    // A folder that cannot be opened yields an invalid descriptor, so both failures reach the same
    // throw.
    const FileDescriptor fd = folder ? folder->OpenFor(file.filename().string(), FileUse::kWrite,
                                                       OpenWait::kNonBlocking, &error)
                                     : FileDescriptor();
    if (!fd.Valid() || !SyncFileData(fd, &error))
        throw BackupError("cannot write " + file.string() + " to the disk: " + ErrnoText(error));
}

}  // namespace

int RunVerify(const BackupOptions& options, std::ostream& out, std::ostream& err) {
    ProgressLine progress(out, options.quiet);
    try {
        // Without callbacks the archive is only read and compared; nothing is written.
        const BackupManifest manifest = CheckArchive(options.archive, progress);
        out << options.archive << " is sound: " << manifest.database << " database, "
            << manifest.tasks << " tasks, " << manifest.files.size() - 1 << " files, taken "
            << manifest.created << "\n";
        return kExitSucceeded;
    } catch (const std::exception& e) {
        err << "tessaron-backup: " << options.archive << ": " << e.what() << "\n";
    }
    return kExitFailed;
}

// Everything up to the swap works on copies beside the install, so a failure until then needs only
// cleanUp. From the swap on, putBack has to return the folders first.
int RunRestore(const BackupOptions& options, std::ostream& out, std::ostream& err) {
    ProgressLine progress(out, options.quiet);
    // Each is set just before the restore starts to use that path, so cleanUp after an early
    // refusal removes nothing.
    std::optional<fs::path> partial, databasePartial;
    const auto cleanUp = [&] {
        std::error_code error;
        if (partial) fs::remove_all(*partial, error);
        if (databasePartial) fs::remove(*databasePartial, error);
    };
    try {
        const BackupTarget target = ResolveTarget(options);
        progress.Say("checking " + options.archive, true);
        // A first pass without callbacks, so that a damaged archive is refused before anything is
        // written. The second pass below does the writing.
        const BackupManifest manifest = CheckArchive(options.archive, progress);
        if (manifest.database != target.KindName()) {
            throw BackupError(
                "the archive holds a " +
                std::string(manifest.database == "sqlite" ? "SQLite" : "PostgreSQL") +
                " database and this install uses " + (target.sqlite ? "SQLite" : "PostgreSQL") +
                "; restore it into an install on the archive's kind (tessaron-setup --db " +
                manifest.database + "): a restore does not move data between the kinds");
        }
        ConnectionOptions look;
        // The install is only being looked at, so opening it must neither make a database nor add
        // objects to it.
        look.createDatabase = false;
        look.installSupportObjects = false;
        std::unique_ptr<Connection> conn = OpenDatabase(target, look);
        // The backup's rows must fit the tables the installed server works with, so the columns
        // have to be equal, not merely similar.
        if (TableColumns(*conn) != manifest.columns)
            throw BackupError(
                "the archive's tables are not this install's (a backup of another "
                "version of Tessaron?); restore it into an install of its version");
        if (target.sqlite) {
            if (const long pid = ProcessUsingFile(target.database); pid != 0)
                throw BackupError("process " + std::to_string(pid) +
                                  " has the database open; "
                                  "stop the services first (systemctl stop tessaron-web kaServer)");
        } else {
            // A service just stopped leaves its sessions for a moment.
            for (int wait = 0;; ++wait) {
                // This run's own session is excluded by pg_backend_pid(), as it would otherwise
                // always be counted.
                if (CountOf(*conn,
                            u"SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                            u"current_database() AND pid <> pg_backend_pid()") == 0)
                    break;
                // The count is taken at most 51 times with 50 pauses of 100 ms between, so about
                // five seconds pass before the restore gives up.
                if (wait == 50)
                    throw BackupError(
                        "other sessions use the database; stop the services first "
                        "(systemctl stop tessaron-web kaServer)");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (const std::string held = WorkHeld(target, *conn); !held.empty() && !options.force)
            throw BackupError("the install holds " + held +
                              "; restore into a fresh install, or replace it with --force");
        // The names are read now because the SQLite connection is closed on the next line, before
        // the file under it is replaced. The PostgreSQL branch needs them later for its scripts.
        std::vector<std::string> tables = conn->TableNames();
        if (target.sqlite) conn.reset();

        // The archive's files beside their places, checked again as they are written.
        // Beside the folders, on their file system, so that the swap is a rename.
        partial = target.files / ".restore-partial";
        std::error_code error;
        // Removes what an interrupted restore may have left, which would otherwise make the
        // exclusive opens in Extractor fail.
        fs::remove_all(*partial, error);
        fs::create_directory(*partial, error);
        // Only the owner may enter (0700), because the files inside are written before they get
        // their final owners and modes.
        if (!error) fs::permissions(*partial, fs::perms::owner_all, error);
        if (error) throw BackupError("cannot make " + partial->string() + ": " + error.message());
        const fs::path database =
            target.sqlite ? fs::path(target.database) : *partial / "database.sql";
        if (target.sqlite) {
            // The copy lies in the database's own folder, which need not be under target.files, so
            // that putting it in place is a rename within one folder.
            databasePartial = database.string() + ".restore-partial";
            fs::remove(*databasePartial, error);
        }
        {
            // The incoming files go under "new" and the replaced ones later under "old", so the
            // same folder names can exist in both.
            Extractor extract(*partial / "new", target.sqlite ? *databasePartial : database,
                              target.sqlite ? kSqliteEntry : kPostgresEntry);
            progress.Say("writing the archive's files", true);
            // The archive is read again from disk, so the bytes now written are compared with the
            // manifest too, not just those of the first pass.
            CheckArchive(
                options.archive, progress,
                [&](const std::string& path, std::uint64_t size) { extract.Begin(path, size); },
                [&](const char* bytes, std::size_t size) { extract.Data(bytes, size); });
            // Finishes the last entry, which no further Begin closes, so that a failed write stops
            // the restore before the swap.
            extract.Close();
        }
        if (target.sqlite) {
            // Opened once as kaServer opens it: a file that is no database is refused here, and
            // the copy takes the server's log mode before it takes the database's place.
            BackupTarget copy = target;
            copy.dbcn = BuildConnectionString(
                {{"Driver", "SQLite3"}, {"Database", databasePartial->string()}});
            OpenDatabase(copy, look)->Close();
            // The copy has to be on the disk before the rename makes it the database; otherwise a
            // power cut could leave the name on a file without its contents.
            SyncPath(*databasePartial);
        }

        // The folders given the owners of those they replace, before anything moves.
        std::vector<std::pair<fs::path, PathState>> owners;
        for (const char* name : kHomeFolders) {
            const fs::path place = target.files / name;
            const fs::path incoming = *partial / "new" / name;
            int stateError = 0;
            std::optional<PathState> state = StateOfPath(place, &stateError);
            // A folder the install lacks takes the user and group of the folder that holds it,
            // with mode 0750.
            if (!state || state->kind == PathKind::kMissing) {
                state = StateOfPath(target.files, &stateError);
                if (!state) throw BackupError("cannot read " + target.files.string());
                state->mode = 0750;
            }
            // A folder the archive has no files for is made empty, so the swap below always has
            // something to move in and no old contents stay.
            if (!fs::exists(incoming, error)) fs::create_directories(incoming, error);
            TakeOwner(incoming, *state);
        }
        if (target.sqlite) {
            int stateError = 0;
            const std::optional<PathState> state = StateOfPath(target.database, &stateError);
            if (state && state->kind == PathKind::kFile &&
                !SetOwnerAndMode(*databasePartial,
                                 FileOwner{state->user, state->group, state->mode}, &stateError))
                throw BackupError("cannot give the database its owner: " + ErrnoText(stateError));
        }

        // The swap: the folders, then the database; a failure puts the folders back.
        std::vector<std::string> swapped;
        // For each swapped folder the new one is removed and the old one returned. A folder that
        // did not exist before has nothing under "old" and is simply gone again. Error codes are
        // used so that one failure does not stop the others from being put back.
        const auto putBack = [&] {
            for (const std::string& name : swapped) {
                std::error_code back;
                fs::remove_all(target.files / name, back);
                if (fs::exists(*partial / "old" / name, back))
                    fs::rename(*partial / "old" / name, target.files / name, back);
            }
        };
        try {
            fs::create_directory(*partial / "old");
            for (const char* name : kHomeFolders) {
                if (fs::exists(target.files / name))
                    fs::rename(target.files / name, *partial / "old" / name);
                // Recorded between the two renames: from here on the old folder is away, so
                // putBack must handle it even if the next rename fails. If the first rename fails,
                // the folder is still in its place and must not be listed, since putBack would
                // delete it.
                swapped.push_back(name);
                fs::rename(*partial / "new" / name, target.files / name);
            }
            // The database comes last because putBack knows only the folders. Once the database is
            // replaced, the steps that remain do not call for putting anything back.
            if (target.sqlite) {
                // The old database's log must not meet the new file: set aside beside it, and
                // put back should the new file not take its place.
                std::vector<fs::path> logs;
                try {
                    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
                        const fs::path log = target.database + suffix;
                        if (!fs::exists(log, error)) continue;
                        fs::rename(log, log.string() + ".restore-old");
                        // Added only after its rename, so the handler returns just those logs that
                        // were really moved.
                        logs.push_back(log);
                    }
                    // The rename replaces the old database file in one step, so there is no moment
                    // without a database under that name.
                    fs::rename(*databasePartial, target.database);
                } catch (...) {
                    for (const fs::path& log : logs)
                        fs::rename(log.string() + ".restore-old", log, error);
                    throw;
                }
                databasePartial.reset();
                // The old logs belong to the replaced file and are removed only now that they can
                // no longer be needed to undo the swap.
                for (const fs::path& log : logs) fs::remove(log.string() + ".restore-old", error);
            } else {
                // The rows come as they were: the tables' own triggers, which keep the
                // derived rows that come with them, stay off while they load.
                // The dump empties the search path; the triggers go back on by the names the
                // session found before it.
                std::string before = "TRUNCATE TABLE ", after = "RESET search_path;\n";
                // For tables a and b this gives "TRUNCATE TABLE a, b RESTART IDENTITY;". One
                // statement for all is needed because PostgreSQL refuses to truncate a table that
                // another refers to by foreign key unless both are named together.
                for (std::size_t i = 0; i < tables.size(); ++i)
                    before += (i ? ", " : "") + tables[i];
                before += " RESTART IDENTITY;\n";
                for (const std::string& table : tables) {
                    before += "ALTER TABLE " + table + " DISABLE TRIGGER USER;\n";
                    after += "ALTER TABLE " + table + " ENABLE TRIGGER USER;\n";
                }
                int made = 0;
                // Both scripts are made readable by their owner alone.
                if (!CreateFileWithOwner(*partial / "before.sql", before, FileOwner{.mode = 0600},
                                         &made) ||
                    !CreateFileWithOwner(*partial / "after.sql", after, FileOwner{.mode = 0600},
                                         &made))
                    throw BackupError("cannot write into " + partial->string());
                // Ends this run's own session before psql starts, as TRUNCATE needs exclusive
                // locks on the tables.
                conn.reset();
                PgClientEnvironment env(target);
                ProcessOptions run;
                run.searchPath = true;
                run.environment = env.Variables();
                progress.Say("loading the database", true);
                // The three files run in order as one transaction, and ON_ERROR_STOP ends psql at
                // the first error. A failed load therefore rolls back the emptied tables and the
                // disabled triggers as well. -X keeps a personal psqlrc from altering the session.
                const ProcessResult loaded =
                    RunProcess({"psql", "-X", "-q", "-o", "/dev/null", "-v", "ON_ERROR_STOP=1",
                                "--single-transaction", "-f", (*partial / "before.sql").string(),
                                "-f", database.string(), "-f", (*partial / "after.sql").string()},
                               run);
                // If psql could not be started there is no output, so the start error is told
                // instead.
                if (!loaded.Succeeded())
                    throw BackupError("psql could not load the database (it is as it was): " +
                                      (loaded.started ? loaded.output : loaded.error));
            }
        } catch (const fs::filesystem_error& e) {
            // Must run before the exception leaves this block: the outer handlers call cleanUp,
            // which deletes the partial folder and with it the old folders kept there.
            putBack();
            throw BackupError(std::string("cannot put the restored files in place: ") + e.what());
        } catch (...) {
            putBack();
            throw;
        }
        // On success this also deletes the replaced folders, which still lie under "old".
        cleanUp();
        out << "restored " << manifest.tasks << " tasks and " << manifest.files.size() - 1
            << " files taken " << manifest.created << "; start the services again (systemctl "
            << "start kaServer tessaron-web)\n";
        return kExitSucceeded;
    } catch (const BackupError& e) {
        cleanUp();
        err << "tessaron-restore: " << e.what() << "; nothing was changed\n";
    } catch (const DbError& e) {
        cleanUp();
        err << "tessaron-restore: the database: " << e.Description().ToUtf8()
            << "; nothing was changed\n";
    } catch (const std::exception& e) {
        cleanUp();
        err << "tessaron-restore: " << e.what() << "; nothing was changed\n";
    }
    return kExitFailed;
}

}  // namespace tessaron::setup

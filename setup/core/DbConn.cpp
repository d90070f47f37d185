#include "setup/core/DbConn.h"

#include <fstream>
#include <map>
#include <optional>

#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/db/Database.h"
#include "platform/system/Terminal.h"
#include "server/schema/Schema.h"

namespace tessaron::setup {

const char kDbConnUsage[] =
    "usage: tessaron-dbconn [--profile FILE] [--driver sqlite|postgresql] [--server HOST]\n"
    "                       [--port N] [--uid LOGIN] [--database NAME|FILE]\n"
    "                       [--password-file FILE|-] [--restart] [--non-interactive] [--help]\n";

std::string ParseDbConnArgs(const std::vector<std::string>& args, DbConnOptions& o) {
    const std::map<std::string, std::string DbConnOptions::*> valued = {
        {"--profile", &DbConnOptions::profile},
        {"--driver", &DbConnOptions::driver},
        {"--server", &DbConnOptions::server},
        {"--port", &DbConnOptions::port},
        {"--uid", &DbConnOptions::uid},
        {"--database", &DbConnOptions::database},
        {"--password-file", &DbConnOptions::passwordFile}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool hasValue = false;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (auto it = valued.find(name); it != valued.end()) {
            if (!hasValue) {
                if (i + 1 >= args.size()) return "the option " + name + " needs a value";
                value = args[++i];
            }
            o.*(it->second) = value;
        } else if (name == "--restart" && !hasValue) {
            o.restart = true;
        } else if (name == "--non-interactive" && !hasValue) {
            o.nonInteractive = true;
        } else if (name == "--help" || name == "-h") {
            o.help = true;
        } else {
            return "unknown argument " + args[i];
        }
    }
    return {};
}

std::string TextAfterLastBracket(const std::string& text) {
    const auto at = text.rfind(']');
    return at == std::string::npos ? text : text.substr(at + 1);
}

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct Cancelled {};

class DbConnRun {
public:
    DbConnRun(DbConnOptions o, Prompter& prompter, ServiceHost& host, int passwordFd,
              std::ostream& out)
        : o_(std::move(o)), prompter_(prompter), host_(host), passwordFd_(passwordFd), out_(out) {}

    int Go() {
        const Profile profile =
            o_.profile.empty() ? Profile() : Profile(CString::FromUtf8(o_.profile));
        const std::string current = profile.GetString(u"TessaronServer", u"DBCN").ToUtf8();
        auto offered = ParseConnectionString(current);
        std::string dbcn;
        try {
            const bool sqlite = IsSqlite(
                Value("driver", "Driver (sqlite or postgresql)", o_.driver, offered, "PostgreSQL"));
            if (sqlite) {
                const std::string path =
                    Value("database", "Database file", o_.database, offered, "");
                if (path.empty()) return Fail("the database file is needed");
                dbcn = BuildConnectionString({{"Driver", "SQLite3"}, {"Database", path}});
            } else {
                const std::string server =
                    Value("server", "Server", o_.server, offered, "127.0.0.1");
                const std::string port = Value("port", "Port", o_.port, offered, "5432");
                const std::string uid = Value("uid", "Login (UID)", o_.uid, offered, "");
                const std::string password = Password();
                const std::string database =
                    Value("database", "Database", o_.database, offered, "tessaron");
                if (server.empty() || database.empty())
                    return Fail("the server and the database are needed");
                if (CString::FromUtf8(uid).GetLength() > kMaxLoginChars ||
                    CString::FromUtf8(password).GetLength() > kMaxLoginChars)
                    return Fail("the login and the password take at most " +
                                std::to_string(kMaxLoginChars) + " characters");
                dbcn = BuildConnectionString({{"Driver", "PostgreSQL"},
                                              {"Server", server},
                                              {"Port", port},
                                              {"Uid", uid},
                                              {"Pwd", password},
                                              {"Database", database}});
            }
        } catch (const Cancelled&) {
            return Fail("interrupted; the profile was not changed");
        }
        if (const std::string error = Test(dbcn); !error.empty()) return Fail(error);
        out_ << "Connect database success, Test OK!\n";
        Profile writable = profile;
        if (!writable.WriteValues({{u"TessaronServer", u"DBCN", CString::FromUtf8(dbcn)}}))
            return Fail("cannot write the profile " + profile.Path().ToUtf8());
        out_ << "wrote DBCN to " << profile.Path().ToUtf8() << "\n";
        if (o_.restart) {
            if (host_.Systemctl({"restart", UnitFileName()}) != 0 ||
                host_.Systemctl({"is-active", "--quiet", UnitFileName()}) != 0) {
                out_ << "the state of " << UnitFileName() << ":\n";
                out_.flush();
                host_.Systemctl({"status", "--no-pager", UnitFileName()});
                return Fail(UnitFileName() + " did not restart");
            }
            out_ << "restarted " << UnitFileName() << "\n";
        }
        return 0;
    }

private:
    static bool IsSqlite(const std::string& driver) {
        const std::string d = Lower(driver);
        return d == "sqlite" || d == "sqlite3";
    }

    int Fail(const std::string& what) {
        out_ << "tessaron-dbconn: " << what << "\n";
        return 1;
    }

    // The option, else (interactive) the answer offering the profile's value, else that value.
    std::string Value(const std::string& key, const std::string& question, const std::string& given,
                      const std::map<std::string, std::string>& offered,
                      const std::string& fallback) {
        if (!given.empty()) return given;
        auto it = offered.find(key);
        const std::string shown = it != offered.end() ? it->second : fallback;
        if (o_.nonInteractive) return shown;
        const std::optional<std::string> answer = prompter_.Ask(question, shown);
        if (!answer) throw Cancelled{};
        return *answer;
    }

    std::string Password() {
        std::string text;
        if (!o_.passwordFile.empty()) {
            if (o_.passwordFile == "-") {
                if (!ReadLine(passwordFd_, text)) text.clear();
            } else {
                std::ifstream in(o_.passwordFile, std::ios::binary);
                if (!in) throw Cancelled{};
                std::getline(in, text);
                if (!text.empty() && text.back() == '\r') text.pop_back();
            }
            return text;
        }
        if (o_.nonInteractive) return text;
        const std::optional<std::string> answer = prompter_.AskSecret("Password (PWD)");
        if (!answer) throw Cancelled{};
        return *answer;
    }

    // SELECT 1 and the Tessaron tables; the error text, empty when both pass.
    static std::string Test(const std::string& dbcn) {
        try {
            Connection cn;
            ConnectionOptions options;
            options.createDatabase = false;
            cn.SetOptions(options);
            cn.Open(CString::FromUtf8(dbcn));
            Recordset rs;
            rs.Open(u"SELECT 1", cn);
            rs.Close();
            const std::vector<std::string> missing = server::MissingTables(cn);
            if (!missing.empty())
                return "the database lacks the Tessaron tables (" + missing.front() +
                       (missing.size() > 1 ? " and " + std::to_string(missing.size() - 1) + " more"
                                           : std::string()) +
                       ")";
        } catch (const DbError& e) {
            return TextAfterLastBracket(e.Description().ToUtf8());
        }
        return {};
    }

    DbConnOptions o_;
    Prompter& prompter_;
    ServiceHost& host_;
    int passwordFd_;
    std::ostream& out_;
};

}  // namespace

int RunDbConn(DbConnOptions options, Prompter& prompter, ServiceHost& host, int passwordFd,
              std::ostream& out) {
    return DbConnRun(std::move(options), prompter, host, passwordFd, out).Go();
}

}  // namespace tessaron::setup

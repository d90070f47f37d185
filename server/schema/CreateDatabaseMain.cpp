// tessaron-createdb: creates the Tessaron tables in the database of a connection string.
//   tessaron-createdb [--profile FILE] [--rebuild-statistics] [CONNECTION-STRING]
// Without a connection string it reads DBCN in section TessaronServer of the profile. The
// password of "sa" is left unset; the server sets a random one at its first start.
// --rebuild-statistics brings a database made by an older version up to date instead: the tables
// and indexes it lacks, the triggers, and the queue counts and statistics summary recounted.
#include <cstdio>
#include <cstring>

#include "platform/config/Profile.h"
#include "server/schema/Schema.h"
#include "server/schema/Tallies.h"

int main(int argc, char** argv) {
    CString profilePath;
    CString connection;
    bool rebuild = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            profilePath = CString::FromUtf8(argv[++i]);
        } else if (std::strcmp(argv[i], "--rebuild-statistics") == 0) {
            rebuild = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "Usage: %s [--profile FILE] [--rebuild-statistics] [CONNECTION-STRING]\n"
                "\n"
                "Makes the tables of a new, empty Tessaron database on the connection string "
                "given,\n"
                "else on the DBCN of section TessaronServer of the profile (default:\n"
                "$TESSARON_PROFILE, else /etc/tessaron/tessaron.ini). tessaron-setup runs it for "
                "a\n"
                "new install.\n"
                "\n"
                "Options:\n"
                "  --profile FILE          the profile to take the connection string from\n"
                "  --rebuild-statistics    make the statistics summary anew from the history of "
                "an\n"
                "                          existing database\n"
                "  --help                  this text\n",
                argv[0]);
            return 0;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr,
                         "usage: %s [--profile FILE] [--rebuild-statistics] [CONNECTION-STRING]\n",
                         argv[0]);
            return 2;
        } else {
            connection = CString::FromUtf8(argv[i]);
        }
    }
    if (connection.IsEmpty()) {
        tessaron::Profile profile =
            profilePath.IsEmpty() ? tessaron::Profile() : tessaron::Profile(profilePath);
        connection = profile.GetString(u"TessaronServer", u"DBCN");
    }
    if (connection.IsEmpty()) {
        std::fprintf(stderr,
                     "no connection string: give one or set TessaronServer/DBCN in the profile\n");
        return 2;
    }
    try {
        tessaron::Connection cn;
        cn.Open(connection);
        if (rebuild)
            tessaron::server::UpgradeDatabase(cn);
        else
            tessaron::server::CreateDatabase(cn);
    } catch (const tessaron::DbError& e) {  // a program of its own, below the server's errors
        std::fprintf(stderr,
                     rebuild ? "cannot bring the database up to date: %s\n"
                             : "cannot create the database: %s\n",
                     e.what());
        return 1;
    }
    std::printf(rebuild ? "database up to date, statistics rebuilt\n" : "database created\n");
    return 0;
}

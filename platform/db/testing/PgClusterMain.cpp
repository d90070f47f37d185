// tessaron_pg_cluster start|stop DIR: the CTest fixture that gives a whole test run one
// PostgreSQL cluster (see TestDatabases.h).
#include <cstdio>
#include <cstring>

#include "platform/db/testing/TestDatabases.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "start") == 0)
        return tessaron::testing::StartRunCluster(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "stop") == 0)
        return tessaron::testing::StopRunCluster(argv[2]);
    std::fprintf(stderr, "usage: %s start|stop DIR\n", argv[0]);
    return 2;
}

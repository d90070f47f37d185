# The client library (corvel) against a kaServer program on loopback, and against the server
# libraries linked into the same program. The folder list adds server/* before tests, so the
# server's targets are known here.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(client_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/client_e2e_in_process_test.cpp
    LIBS corvel tessaron_test_server tessaron_test_server_process platform_db
         tessaron_test_fixtures)
endif()

# The workflow runtime end to end through the client library, on SQLite and PostgreSQL.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(client_runtime_e2e_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_runtime_e2e_test.cpp
    LIBS corvel platform_db platform_db_testing tessaron_test_fixtures tessaron_test_server_process)
endif()

# kaServer killed again and again while clients write: acknowledged writes survive, none is half
# there; on SQLite and PostgreSQL.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(server_crash_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_crash_test.cpp
    LIBS corvel platform_db platform_db_testing tessaron_test_server_process)
endif()

# The work lists, task lists and statistics of the client library against a kaServer program.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(client_worklists_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_worklists_test.cpp
    LIBS corvel platform_db server_schema tessaron_test_server_process)
endif()

# The step lists by the page through the client library, against kaServer in-process on loopback,
# on SQLite and PostgreSQL.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(client_step_pages_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_step_pages_test.cpp
    LIBS corvel tessaron_test_server platform_db platform_db_testing)
endif()

# The files of a command belong to it: uploads of failed commands leave nothing, committed ones
# stay whole, task ids are never given twice; the kaServer program on SQLite and PostgreSQL.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(server_uploads_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_uploads_test.cpp
    LIBS corvel platform_db platform_db_testing tessaron_test_server_process
         tessaron_test_review_flow)
endif()

# What uses an object, asked through the client library of kaServer in-process on loopback, on
# SQLite and PostgreSQL.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(client_uses_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_uses_test.cpp
    LIBS corvel tessaron_test_server platform_db platform_db_testing)
endif()

# Two kaServer programs over one PostgreSQL database: what one commits reaches the other's caches
# and sessions, and a listener that loses its connection reads every cache again.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(server_node_caches_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_node_caches_test.cpp
    LIBS corvel platform_db platform_db_testing tessaron_test_server_process)
endif()

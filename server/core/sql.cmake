# SQL text helpers, server utilities and the schema queries of the server core.
tessaron_library(server_sql
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SqlText.cpp ${CMAKE_CURRENT_LIST_DIR}/DbException.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExprOperands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServerFiles.cpp ${CMAKE_CURRENT_LIST_DIR}/DbSchema.cpp
  LIBS platform_db platform_config platform_log foundation_records)

tessaron_test(server_sql_test PG_CLUSTER
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlText_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ServerFiles_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DbSchema_test.cpp
  LIBS server_sql platform_db_testing)

# tessaron-backup and tessaron-restore against the kaServer program while clients commit tasks
# with attachments, and damaged archives refused; on SQLite and PostgreSQL.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb AND TARGET tessaron-backup)
  tessaron_test(backup_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/backup_test.cpp
    LIBS corvel platform_db platform_db_testing platform_system tessaron_test_server_process
         tessaron_test_review_flow)
  if(TARGET backup_test)
    target_compile_definitions(backup_test PRIVATE
      TESSARON_BACKUP="$<TARGET_FILE:tessaron-backup>"
      TESSARON_RESTORE="$<TARGET_FILE:tessaron-restore>")
    add_dependencies(backup_test tessaron-backup tessaron-restore kaServer tessaron-createdb)
  endif()
endif()

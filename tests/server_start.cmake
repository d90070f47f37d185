# kaServer and tessaron-createdb as programs: start-up refusals and the modes of what they create.
if(TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(server_start_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_start_test.cpp
    LIBS platform_db platform_system_testing)
  if(TARGET server_start_test)
    target_compile_definitions(server_start_test PRIVATE
      TESSARON_KASERVER="$<TARGET_FILE:kaServer>" TESSARON_CREATEDB="$<TARGET_FILE:tessaron-createdb>")
    add_dependencies(server_start_test kaServer tessaron-createdb)
  endif()
endif()

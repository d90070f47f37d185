# The client library (corvel) against a kaServer program on loopback. The folder list adds
# server/* before tests, so the server's targets are known here. The test needs a program that
# serves logins and the request table; until the program's start-up installs the request
# handling, the test is left out of the build.
file(READ ${PROJECT_SOURCE_DIR}/server/core/ServerMain.cpp _client_e2e_main LIMIT 100000)
string(FIND "${_client_e2e_main}" "StartRequestHandling" _client_e2e_serves)
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb AND NOT _client_e2e_serves EQUAL -1)
  tessaron_test(client_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_e2e_test.cpp LIBS corvel)
  if(TARGET client_e2e_test)
    target_compile_definitions(client_e2e_test PRIVATE
      TESSARON_KASERVER="$<TARGET_FILE:kaServer>" TESSARON_CREATEDB="$<TARGET_FILE:tessaron-createdb>")
    add_dependencies(client_e2e_test kaServer tessaron-createdb)
  endif()
endif()

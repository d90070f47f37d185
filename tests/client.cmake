# The client library (corvel) against a kaServer program on loopback. The folder list adds
# server/* before tests, so the server's targets are known here.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(client_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_e2e_test.cpp
    LIBS corvel platform_db tessaron_test_fixtures tessaron_test_server_process)
endif()

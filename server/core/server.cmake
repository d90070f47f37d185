# The server shell: start-up and shutdown, the socket server with its worker, the connection
# pool, the timer thread, and the program kaServer.
find_package(Threads REQUIRED)
tessaron_library(server_shell SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionPool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IncompleteRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionDispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SocketServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimerThread.cpp
  LIBS foundation_records platform_net_server platform_log platform_service platform_db
       platform_config platform_system Threads::Threads)

add_executable(kaServer ${CMAKE_CURRENT_LIST_DIR}/ServerMain.cpp)
target_link_libraries(kaServer PRIVATE server_shell server_dispatch platform_messages)

tessaron_test(server_shell_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SocketServer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceModule_test.cpp
  LIBS server_shell platform_db_testing)

# The PAM service file of the account check goes beside the program, where it looks for it unless
# the profile names another folder (PamConfigDir).
add_custom_target(kaServer_pam
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/platform/auth/pam
          $<TARGET_FILE_DIR:kaServer>/pam)
add_dependencies(kaServer kaServer_pam)

# The message texts go beside the program, where it looks for them.
if(EXISTS ${PROJECT_SOURCE_DIR}/messages)
  add_custom_target(kaServer_messages
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/messages
            $<TARGET_FILE_DIR:kaServer>/messages)
  add_dependencies(kaServer kaServer_messages)
endif()

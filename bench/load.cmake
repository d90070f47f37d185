# The load driver of the socket server: round trips per second of the smallest request on the
# server, against the same exchange on a bare echo server in the same program. A whole-program
# driver with its own figures, so it needs no benchmark library.
if(TESSARON_BENCH)
  add_executable(tessaron_load ${CMAKE_CURRENT_LIST_DIR}/load/LoadDriver.cpp)
  target_link_libraries(tessaron_load PRIVATE tessaron_options server_shell)
endif()

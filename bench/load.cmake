# Load drivers of the real kaServer program (tests/testing/ServerProcess: a child over a fresh
# database made by tessaron-createdb): tessaron_load (requests per second next to a bare echo in
# the same run) and tessaron_login_storm (readers' latency while many clients log in).
# Whole-program drivers with their own figures; the requests are encoded by the independent wire
# helper of the tests.
find_package(Threads REQUIRED)
if(TESSARON_BENCH AND TARGET tessaron_test_server_process)
  foreach(_driver tessaron_load tessaron_login_storm)
    if(_driver STREQUAL "tessaron_load")
      set(_main ${CMAKE_CURRENT_LIST_DIR}/load/LoadDriver.cpp)
    else()
      set(_main ${CMAKE_CURRENT_LIST_DIR}/load/LoginStorm.cpp)
    endif()
    add_executable(${_driver} ${_main} ${CMAKE_CURRENT_LIST_DIR}/load/RealServer.cpp)
    target_link_libraries(${_driver} PRIVATE tessaron_options tessaron_test_wire
                          tessaron_test_server_process Threads::Threads)
  endforeach()
endif()

# Load drivers of the real kaServer program (tests/testing/ServerProcess: a child over a fresh
# database made by tessaron-createdb): tessaron_load (requests per second next to a bare echo in
# the same run) and tessaron_login_storm (readers' latency while many clients log in).
# Whole-program drivers with their own figures; the requests are encoded by the independent wire
# helper of the tests.
find_package(Threads REQUIRED)
if(TARGET tessaron_load_common)
  add_executable(tessaron_load ${CMAKE_CURRENT_LIST_DIR}/load/LoadDriver.cpp)
  add_executable(tessaron_login_storm ${CMAKE_CURRENT_LIST_DIR}/load/LoginStorm.cpp)
  foreach(_driver tessaron_load tessaron_login_storm)
    target_link_libraries(${_driver} PRIVATE tessaron_options tessaron_load_common Threads::Threads)
  endforeach()
endif()

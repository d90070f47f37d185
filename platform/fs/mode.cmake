# Files and folders with a given owner and mode, the lock that lets one run of a tool at a time,
# and the lock a server holds on its home and database.
tessaron_library(platform_fs_mode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileMode.cpp ${CMAKE_CURRENT_LIST_DIR}/RunLock.cpp
          ${CMAKE_CURRENT_LIST_DIR}/HeldLock.cpp)
tessaron_test(platform_fs_mode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileMode_test.cpp
  LIBS platform_fs_mode)

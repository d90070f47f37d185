# The names that come into a folder while it is watched (inotify).
tessaron_library(platform_fs_arrivals SOURCES ${CMAKE_CURRENT_LIST_DIR}/FolderArrivals.cpp)
tessaron_test(platform_fs_arrivals_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FolderArrivals_test.cpp
  LIBS platform_fs_arrivals)

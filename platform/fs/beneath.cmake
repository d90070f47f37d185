# Files opened and created beneath a folder's descriptor, with no symbolic link followed.
tessaron_library(platform_fs_beneath SOURCES ${CMAKE_CURRENT_LIST_DIR}/BeneathFolder.cpp)
tessaron_test(platform_fs_beneath_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BeneathFolder_test.cpp
  LIBS platform_fs_beneath)

# Server information and system settings. The settings read through the settings cache of the
# directory, and the directory reads settings: the two libraries name each other, which CMake
# resolves for static libraries.
tessaron_library(server_info
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServerInfo.cpp ${CMAKE_CURRENT_LIST_DIR}/SysSettings.cpp
  LIBS server_directory foundation_records platform_db platform_system)

tessaron_test(server_info_test PG_CLUSTER
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServerInfo_test.cpp
  LIBS server_info server_directory_fixture platform_db_testing)

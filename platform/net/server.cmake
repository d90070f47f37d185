# The server side of the network: the event loop with its listener and connections.
tessaron_library(platform_net_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/TcpServer.cpp)
tessaron_test(platform_net_server_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TcpServer_test.cpp
  LIBS platform_net_server)

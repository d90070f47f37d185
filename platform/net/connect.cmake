# Opening a client TCP connection (socket, name resolution, connect), used by the client library.
tessaron_library(platform_net_connect SOURCES ${CMAKE_CURRENT_LIST_DIR}/TcpConnect.cpp)

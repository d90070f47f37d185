# The POSIX socket implementation of the package byte stream, and its transport tests.
tessaron_library(platform_net_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/SocketStream.cpp)
tessaron_test(platform_net_stream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SocketStream_test.cpp
  LIBS platform_net_stream foundation_records foundation_protocol)

# The FTP folder browser of the adapter sheets on loopback: expanding a folder of 1,000 subfolders
# (half of them holding a file) in the folder tree and through the bare listing call, next to one
# listing of 1,000 files (no probes) in the same rounds, quiet and under load.
if(TESSARON_BENCH AND TARGET daskin_sheets AND TARGET platform_inet_testing)
  add_executable(designer_ftp_bench ${CMAKE_CURRENT_LIST_DIR}/designer/FtpBench.cpp)
  target_link_libraries(designer_ftp_bench PRIVATE tessaron_options daskin_sheets
                        platform_inet_testing)
endif()

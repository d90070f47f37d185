# The organisation control over an organisation of 10,000 users: reloading a tree of 1,000
# groups, showing a group of 1,000 members and opening Select Users, each beside the bare requests
# of the same data in the same rounds, quiet and under load, with the requests each one sends.
if(TESSARON_BENCH AND TARGET organization AND TARGET tessaron_test_server)
  add_executable(organization_bench ${CMAKE_CURRENT_LIST_DIR}/organization/OrganizationBench.cpp)
  target_link_libraries(organization_bench PRIVATE tessaron_options organization
                        tessaron_test_server)
endif()

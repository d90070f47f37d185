# The fixture workflows (tests/testing/fixtures/*.flow) and their reader, shared by the definition,
# runtime and client tests.
if(TESSARON_TESTS)
  tessaron_library(tessaron_test_fixtures SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/fixtures/FixtureWorkflow.cpp
    LIBS foundation_records)
  target_compile_definitions(tessaron_test_fixtures PRIVATE TESSARON_FIXTURE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

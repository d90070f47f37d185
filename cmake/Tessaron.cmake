# Shared compile settings and the two helpers every folder uses:
#   tessaron_library(NAME SOURCES ... [LIBS ...])  a static library, include root = repo root
#   tessaron_test(NAME SOURCES ... [LIBS ...])     a GoogleTest program registered with CTest

add_library(tessaron_options INTERFACE)
target_include_directories(tessaron_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(tessaron_options INTERFACE -Wall -Wextra)
if(TESSARON_WERROR)
  target_compile_options(tessaron_options INTERFACE -Werror)
endif()
if(TESSARON_SANITIZE)
  target_compile_options(tessaron_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tessaron_options INTERFACE -fsanitize=address,undefined)
endif()

function(tessaron_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC tessaron_options ${A_LIBS})
endfunction()

function(tessaron_test name)
  if(NOT TESSARON_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE tessaron_options ${A_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "TESSARON_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Shared compile settings and the two helpers every folder uses:
#   tessaron_library(NAME SOURCES ... [LIBS ...])  a static library, include root = repo root
#   tessaron_test(NAME [PG_CLUSTER] SOURCES ... [LIBS ...] [LABELS ...])
#                                                 a GoogleTest program registered with CTest;
#                                                 PG_CLUSTER: its tests use the run's PostgreSQL
#                                                 cluster (the fixture pg_cluster); each test is
#                                                 labelled with the program's name (ctest -L)
#                                                 and with every name LABELS gives

add_library(tessaron_options INTERFACE)
target_include_directories(tessaron_options INTERFACE ${PROJECT_SOURCE_DIR})
# Shadowed names, classes with virtual functions but a non-virtual destructor and C-style casts
# hide faults that compile quietly; they are warnings (errors with TESSARON_WERROR) everywhere.
target_compile_options(tessaron_options INTERFACE -Wall -Wextra -Wshadow
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
if(TESSARON_WERROR)
  target_compile_options(tessaron_options INTERFACE -Werror)
endif()
string(TOLOWER "${TESSARON_SANITIZE}" _sanitize)
if(_sanitize STREQUAL "thread")
  # The server's threads (worker, listener, timer, password pool) and the caches they share.
  target_compile_options(tessaron_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  # GCC warns that ThreadSanitizer does not model the fences Asio's handler calls use (the HTTP
  # layer kaServer's metrics port runs on); Asio orders its handlers with mutexes as well.
  target_compile_options(tessaron_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(tessaron_options INTERFACE -fsanitize=thread)
elseif(TESSARON_SANITIZE)
  target_compile_options(tessaron_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tessaron_options INTERFACE -fsanitize=address,undefined)
endif()

# Debug builds link many large test programs: their debug sections are stored compressed.
target_link_options(tessaron_options INTERFACE
  $<$<CONFIG:Debug>:-Wl,--compress-debug-sections=zlib>)

# Where the run's PostgreSQL cluster keeps its state file.
set(TESSARON_PG_CLUSTER_DIR ${PROJECT_BINARY_DIR}/pg-cluster)

function(tessaron_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC tessaron_options ${A_LIBS})
endfunction()

function(tessaron_test name)
  if(NOT TESSARON_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "PG_CLUSTER" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE tessaron_options ${A_LIBS} GTest::gmock GTest::gtest_main)
  set(pg_properties)
  if(A_PG_CLUSTER)
    set(pg_properties FIXTURES_REQUIRED pg_cluster
        ENVIRONMENT_MODIFICATION "TESSARON_PG_CLUSTER=set:${TESSARON_PG_CLUSTER_DIR}")
  endif()
  set(tsan_properties)
  if(_sanitize STREQUAL "thread")
    # A report fails the test also where no exit code carries it: in a kaServer program the test
    # started, whose output ServerProcess shows when the server does not end cleanly.
    set(tsan_properties FAIL_REGULAR_EXPRESSION "WARNING:.ThreadSanitizer")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "TESSARON_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS ${name} ${pg_properties}
               ${tsan_properties})
  if(A_LABELS)
    tessaron_label_tests(${name} ${name} ${A_LABELS})
  endif()
endfunction()

# Gives the tests that gtest_discover_tests finds in program NAME every label that follows. A
# list value in the discovery's PROPERTIES would be split apart, so the labels are set once the
# tests are known (the discovery leaves their names in <NAME>_TESTS).
function(tessaron_label_tests name)
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file} "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} "
       "PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# Text files built into a library (catalogues, style sheets):
#   tessaron_embed(OUTPUT NAME.cpp NAMESPACE ns TEXT kName FILE... [TEXT kOther FILE...])
# writes NAME.cpp into the folder's build directory, defining `const std::string_view ns::kName`
# for each TEXT: the bytes of its files joined in the order given. A file's opening /* ... */
# comment (with the line break after it) is for its readers and is left out. Editing a file
# configures the build again. The user of a text declares it `extern const std::string_view`.
function(tessaron_embed)
  cmake_parse_arguments(A "" "OUTPUT;NAMESPACE" "" ${ARGN})
  set(code "// Generated by tessaron_embed (cmake/Tessaron.cmake); edit the files named below.\n")
  string(APPEND code "#include <string_view>\n\nnamespace ${A_NAMESPACE} {\nnamespace {\n")
  set(defs "")
  set(name "")
  set(count 0)
  list(APPEND A_UNPARSED_ARGUMENTS TEXT)  # closes the last text
  foreach(arg IN LISTS A_UNPARSED_ARGUMENTS)
    if(arg STREQUAL "TEXT")
      if(name)
        if(text MATCHES "\\)tessaron\"")
          message(FATAL_ERROR "tessaron_embed: ${name} holds the literal's end \")tessaron\"")
        endif()
        string(APPEND code "constexpr char kData${count}[] = R\"tessaron(${text})tessaron\";\n")
        string(APPEND defs "extern const std::string_view ${name};\n"
               "const std::string_view ${name}(kData${count}, sizeof kData${count} - 1);\n")
        math(EXPR count "${count} + 1")
      endif()
      set(name "")
      set(text "")
    elseif(NOT name)
      set(name ${arg})
    else()
      get_filename_component(file ${arg} ABSOLUTE)
      file(READ ${file} part)
      if(part MATCHES "^/\\*")
        string(FIND "${part}" "*/\n" end)
        if(end EQUAL -1)
          message(FATAL_ERROR "tessaron_embed: the opening comment of ${arg} ends without */ and a line break")
        endif()
        math(EXPR end "${end} + 3")
        string(SUBSTRING "${part}" ${end} -1 part)
      endif()
      string(APPEND text "${part}")
      string(APPEND code "// ${arg}\n")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    endif()
  endforeach()
  string(APPEND code "}  // namespace\n\n${defs}}  // namespace ${A_NAMESPACE}\n")
  # Copied only when it changed, so that configuring again rebuilds nothing.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${A_OUTPUT}.new "${code}")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/${A_OUTPUT}.new ${CMAKE_CURRENT_BINARY_DIR}/${A_OUTPUT}
                 COPYONLY)
endfunction()

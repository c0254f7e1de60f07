# Helpers shared by every folder's CMakeLists.txt.

# Umbrella targets, so that a tree can build just what it runs:
#   concurrency_tests  every test program labelled "concurrency" (the
#                      ThreadSanitizer tree builds only these)
#   large_tests        every test program labelled "large" (gigabytes of
#                      data: the release tree runs these, not the
#                      sanitizer trees)
#   benchmarks         every benchmark program
#   programs           the deliverables and the stand-in programs they start
foreach(umbrella concurrency_tests large_tests benchmarks programs)
  if(NOT TARGET ${umbrella})
    add_custom_target(${umbrella})
  endif()
endforeach()

# Test code is compiled without optimisation: it is not where the time goes
# when the tests run, and it is most of what a build compiles.
set(PROJECT_TEST_COMPILE_OPTIONS -O0)
# A unity build includes each test file into a combined one, where GCC sees
# a fixture in an anonymous namespace as coming from a header and warns that
# the generated test classes use it; within one test file that is intended.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND PROJECT_TEST_COMPILE_OPTIONS -Wno-subobject-linkage)
endif()

# The standard library's headers that most sources include are compiled once
# a tree for the libraries (see project_share_library_headers), and the test
# programs' headers (these, GoogleTest and GoogleMock) once for the test
# programs: a unity batch then loads them instead of parsing them again.
set(PROJECT_COMMON_HEADERS
  <algorithm> <array> <atomic> <cerrno> <chrono> <condition_variable>
  <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque> <filesystem>
  <fstream> <functional> <iterator> <limits> <map> <memory> <mutex> <new>
  <optional> <set> <sstream> <string> <string_view> <thread> <utility>
  <vector>)
if(NOT TARGET project_library_headers)
  add_library(project_library_headers STATIC ${CMAKE_CURRENT_LIST_DIR}/library_headers.cpp)
  target_precompile_headers(project_library_headers PRIVATE ${PROJECT_COMMON_HEADERS})
endif()

# project_share_library_headers(<dir>): every C++ library defined in <dir>
# and the folders below it reuses the libraries' precompiled headers. Called
# once all folders are added. A precompiled header serves only compilations
# with the same code-generation flags, which all the libraries share (a
# different one is passed over with a warning in the build log, -Winvalid-pch,
# and the headers parsed as usual).
function(project_share_library_headers dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR target STREQUAL project_library_headers)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    if(NOT sources MATCHES "\\.(cpp|cc|cxx)(;|$)" OR sources MATCHES "\\.c(;|$)")
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM project_library_headers)
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    project_share_library_headers(${subdir})
  endforeach()
endfunction()

# The test programs' headers are compiled in this small program: an
# executable compiled with the test programs' options, so that its
# precompiled header has their code-generation flags.
if(NOT TARGET project_test_headers)
  add_executable(project_test_headers ${CMAKE_CURRENT_LIST_DIR}/test_headers.cpp)
  target_link_libraries(project_test_headers PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(project_test_headers PRIVATE ${PROJECT_TEST_COMPILE_OPTIONS})
  target_precompile_headers(project_test_headers PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> ${PROJECT_COMMON_HEADERS})
endif()

# project_tests(<target> SOURCES <files...> [CONCURRENCY_SOURCES <files...>]
#               LIBS <libs...> [LABELS <labels...>] [MAIN <library>]
#               [TIMEOUT <seconds>] [SHARDS <n>] [COST <seconds>] [NO_UNITY])
# One test program per folder, run through the shared test main and
# registered with CTest under the given labels. Tests of concurrent code go in
# a second program labelled "concurrency", which the ThreadSanitizer tree runs.
# MAIN names the library holding main() (default: platform_test_main).
# TIMEOUT bounds each test (default 300 seconds). NO_UNITY compiles the
# program's sources one by one, for test files whose file-local names clash.
# SHARDS and COST: see project_register_tests; they apply to the first
# program (the concurrency one is short everywhere).
function(project_tests target)
  cmake_parse_arguments(PT "NO_UNITY" "MAIN;TIMEOUT;SHARDS;COST" "SOURCES;CONCURRENCY_SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT PT_MAIN)
    set(PT_MAIN platform_test_main)
  endif()
  if(NOT PT_TIMEOUT)
    set(PT_TIMEOUT 300)
  endif()
  set(suites ${target})
  add_executable(${target} ${PT_SOURCES})
  set(labels_${target} unit ${PT_LABELS})
  if(PT_CONCURRENCY_SOURCES)
    add_executable(${target}_concurrency ${PT_CONCURRENCY_SOURCES})
    list(APPEND suites ${target}_concurrency)
    set(labels_${target}_concurrency concurrency ${PT_LABELS})
  endif()
  if(PT_CONCURRENCY_SOURCES)
    add_dependencies(concurrency_tests ${target}_concurrency)
  endif()
  if("large" IN_LIST PT_LABELS)
    add_dependencies(large_tests ${target})
    # The sanitizer trees never run the large tests: they build them only
    # when asked (the large_tests target), not by default.
    if(SANITIZE)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endif()
  foreach(suite ${suites})
    target_link_libraries(${suite} PRIVATE ${PT_LIBS} ${PT_MAIN} platform_testing GTest::gtest GTest::gmock)
    target_compile_options(${suite} PRIVATE ${PROJECT_TEST_COMPILE_OPTIONS})
    target_precompile_headers(${suite} REUSE_FROM project_test_headers)
    # Test files share more of what they instantiate (GoogleTest's
    # machinery above all) than library files do: a batch of twice the
    # sources compiles a quarter faster, in about half a gigabyte.
    if(CMAKE_UNITY_BUILD_BATCH_SIZE GREATER 0)
      math(EXPR test_batch "2 * ${CMAKE_UNITY_BUILD_BATCH_SIZE}")
      set_target_properties(${suite} PROPERTIES UNITY_BUILD_BATCH_SIZE ${test_batch})
    endif()
    if(PT_NO_UNITY)
      set_target_properties(${suite} PROPERTIES UNITY_BUILD OFF)
    endif()
    if(suite STREQUAL target)
      project_register_tests(${suite} LABELS ${labels_${suite}} TIMEOUT ${PT_TIMEOUT} SHARDS ${PT_SHARDS} COST ${PT_COST})
    else()
      project_register_tests(${suite} LABELS ${labels_${suite}} TIMEOUT ${PT_TIMEOUT})
    endif()
  endforeach()
endfunction()

# project_register_tests(<program> [NAME <name>] [FILTER <pattern>]
#                        [ENVIRONMENT <var=value>...] [LABELS <labels...>]
#                        [TIMEOUT <seconds>] [SHARDS <n>] [COST <seconds>])
# Registers a test program with CTest as one test per shard, each shard one
# process that runs its share of the program's tests in turn: a process start
# under the sanitizers costs more than most tests, so one process per test
# would be most of a run's time. When a test fails, the program's output
# names it (scripts/failed_output shows each failed test's lines). Each test
# is bounded by TIMEOUT inside the process (the test main ends the program,
# naming the test, once one runs past it); CTest bounds the shard as a whole
# at three times that. NAME is the CTest name (default: the program's), to
# which a shard's number is added ("<name>.2of3"); FILTER picks the tests
# (--gtest_filter) and ENVIRONMENT sets variables for the process. SHARDS
# splits a long program into that many processes (GoogleTest's sharding:
# test i runs in shard i modulo n), so that its tests run side by side; COST
# is the seconds a shard takes on a quiet machine, so that a fresh tree's
# CTest starts the long ones first.
function(project_register_tests program)
  cmake_parse_arguments(RT "" "NAME;FILTER;TIMEOUT;SHARDS;COST" "ENVIRONMENT;LABELS" ${ARGN})
  if(NOT RT_NAME)
    set(RT_NAME ${program})
  endif()
  if(NOT RT_TIMEOUT)
    set(RT_TIMEOUT 300)
  endif()
  if(NOT RT_SHARDS)
    set(RT_SHARDS 1)
  endif()
  set(args --test_time_limit=${RT_TIMEOUT})
  if(RT_FILTER)
    list(APPEND args "--gtest_filter=${RT_FILTER}")
  endif()
  math(EXPR shard_timeout "3 * ${RT_TIMEOUT}")
  foreach(shard RANGE 1 ${RT_SHARDS})
    set(environment ${RT_ENVIRONMENT})
    if(RT_SHARDS EQUAL 1)
      set(name ${RT_NAME})
    else()
      set(name ${RT_NAME}.${shard}of${RT_SHARDS})
      math(EXPR index "${shard} - 1")
      list(APPEND environment GTEST_TOTAL_SHARDS=${RT_SHARDS} GTEST_SHARD_INDEX=${index})
    endif()
    add_test(NAME ${name} COMMAND ${program} ${args})
    set_tests_properties(${name} PROPERTIES LABELS "${RT_LABELS}" TIMEOUT ${shard_timeout})
    if(environment)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    if(RT_COST)
      set_tests_properties(${name} PROPERTIES COST ${RT_COST})
    endif()
  endforeach()
endfunction()

# project_benchmark(<target> SOURCES <files...> LIBS <libs...>)
# A benchmark program; CTest runs it once with --smoke (label "bench").
function(project_benchmark target)
  cmake_parse_arguments(PB "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${PB_SOURCES})
  target_link_libraries(${target} PRIVATE ${PB_LIBS})
  add_dependencies(benchmarks ${target})
  add_test(NAME ${target}_smoke COMMAND ${target} --smoke)
  set_tests_properties(${target}_smoke PROPERTIES LABELS bench)
endfunction()

# project_program(<target>): marks a program as one that the "programs"
# umbrella builds (a deliverable, or a stand-in program a deliverable starts).
function(project_program target)
  add_dependencies(programs ${target})
endfunction()

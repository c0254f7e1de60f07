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

# project_tests(<target> SOURCES <files...> [CONCURRENCY_SOURCES <files...>]
#               LIBS <libs...> [LABELS <labels...>] [MAIN <library>]
#               [TIMEOUT <seconds>] [NO_UNITY])
# One test program per folder, run through the shared test main, each test
# registered with CTest under the given labels. Tests of concurrent code go in
# a second program labelled "concurrency", which the ThreadSanitizer tree runs.
# MAIN names the library holding main() (default: platform_test_main).
# TIMEOUT bounds each test (default 300 seconds). NO_UNITY compiles the
# program's sources one by one, for test files whose file-local names clash.
function(project_tests target)
  cmake_parse_arguments(PT "NO_UNITY" "MAIN;TIMEOUT" "SOURCES;CONCURRENCY_SOURCES;LIBS;LABELS" ${ARGN})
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
  endif()
  foreach(suite ${suites})
    target_link_libraries(${suite} PRIVATE ${PT_LIBS} ${PT_MAIN} platform_testing GTest::gtest GTest::gmock)
    target_compile_options(${suite} PRIVATE ${PROJECT_TEST_COMPILE_OPTIONS})
    if(PT_NO_UNITY)
      set_target_properties(${suite} PROPERTIES UNITY_BUILD OFF)
    endif()
    gtest_discover_tests(${suite}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${PT_TIMEOUT})
    # A label list passed through gtest_discover_tests' PROPERTIES loses all
    # but its first label, so the labels are set by a script of their own that
    # ctest runs after the discovered tests' script (which lists them in
    # <suite>_TESTS).
    set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${suite}_labels.cmake")
    file(WRITE "${label_script}"
      "if(${suite}_TESTS)\n  set_tests_properties(\${${suite}_TESTS} PROPERTIES LABELS \"${labels_${suite}}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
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

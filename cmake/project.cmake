# Helpers shared by every folder's CMakeLists.txt.

# project_tests(<target> SOURCES <files...> [CONCURRENCY_SOURCES <files...>]
#               LIBS <libs...> [LABELS <labels...>] [MAIN <library>]
#               [TIMEOUT <seconds>])
# One test program per folder, run through the shared test main, each test
# registered with CTest under the given labels. Tests of concurrent code go in
# a second program labelled "concurrency", which the ThreadSanitizer tree runs.
# MAIN names the library holding main() (default: platform_test_main).
# TIMEOUT bounds each test (default 300 seconds).
function(project_tests target)
  cmake_parse_arguments(PT "" "MAIN;TIMEOUT" "SOURCES;CONCURRENCY_SOURCES;LIBS;LABELS" ${ARGN})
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
  foreach(suite ${suites})
    target_link_libraries(${suite} PRIVATE ${PT_LIBS} ${PT_MAIN} platform_testing GTest::gtest GTest::gmock)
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

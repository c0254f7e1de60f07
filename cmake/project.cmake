# Helpers shared by every folder's CMakeLists.txt.

# project_tests(<target> SOURCES <files...> [CONCURRENCY_SOURCES <files...>]
#               LIBS <libs...> [LABELS <labels...>])
# One test program per folder, run through the shared test main, each test
# registered with CTest under the given labels. Tests of concurrent code go in
# a second program labelled "concurrency", which the ThreadSanitizer tree runs.
function(project_tests target)
  cmake_parse_arguments(PT "" "" "SOURCES;CONCURRENCY_SOURCES;LIBS;LABELS" ${ARGN})
  set(suites ${target})
  add_executable(${target} ${PT_SOURCES})
  set(labels_${target} unit ${PT_LABELS})
  if(PT_CONCURRENCY_SOURCES)
    add_executable(${target}_concurrency ${PT_CONCURRENCY_SOURCES})
    list(APPEND suites ${target}_concurrency)
    set(labels_${target}_concurrency concurrency ${PT_LABELS})
  endif()
  foreach(suite ${suites})
    target_link_libraries(${suite} PRIVATE ${PT_LIBS} platform_testing GTest::gtest GTest::gmock)
    gtest_discover_tests(${suite}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels_${suite}}" TIMEOUT 300)
  endforeach()
endfunction()

# vav_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds]
#              [RESOURCE_LOCK resources...])
# One GoogleTest binary registered as one CTest test. The label "threaded"
# marks the tests that the ThreadSanitizer pass runs. RESOURCE_LOCK names what
# the test holds alone (a fixed port), so CTest never runs two such at once.
function(vav_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  # (A test with C sources would need a C header of its own: it has none.)
  set(c_sources ${ARG_SOURCES})
  list(FILTER c_sources INCLUDE REGEX "\\.c$")
  if(TARGET vav_test_pch AND NOT c_sources)
    # What REUSE_FROM would add, but with paths relative to the build folder,
    # where ninja runs the compiler: ccache hashes a path that follows -Xclang
    # as it stands, and an absolute one would make every test file miss the
    # cache in a clone in another folder.
    get_property(pch GLOBAL PROPERTY VAV_TEST_PCH)
    target_compile_options(${name} PRIVATE -fPIC -Winvalid-pch
      "SHELL:-Xclang -include-pch -Xclang ${pch}.pch" "SHELL:-Xclang -include -Xclang ${pch}")
    add_dependencies(${name} vav_test_pch)
    set_source_files_properties(${ARG_SOURCES} PROPERTIES OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/${pch}.pch)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()

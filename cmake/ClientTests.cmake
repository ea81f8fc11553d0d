# The functions that register the client's test programs; tests/ and its
# subfolders use only these. Every test program is a Windows program run in
# the build tree's Wine session (the WineSession fixture of tests/).

# Wine shows the Linux root as drive Z:; the paths are also C string literals.
function(to_wine_path_literal out path)
  string(REPLACE "/" "\\\\" windows_path "${path}")
  set(${out} "Z:${windows_path}" PARENT_SCOPE)
endfunction()

# add_client_test(NAME source... [PURE | SUPPORT] [SERIAL] [TIMEOUT seconds])
#
# PURE: a test of routines below the window layer (base/, link/): it links
# only those and a FatalError of its own that throws, so a test can expect one.
# SUPPORT: links the whole program and the test-support library with its
# main, which can re-run the program as a child. Otherwise: the whole program
# and GoogleTest's main.
# SERIAL marks tests that touch shared state of the session (the Windows
# directory's config.ini, the screen) and so must not overlap. NO_TEST builds
# the program the same way for a script to play, without registering a test.
function(add_client_test name)
  cmake_parse_arguments(arg "PURE;SERIAL;SUPPORT;NO_TEST" "TIMEOUT" "" ${ARGN})
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(arg_PURE)
    target_link_libraries(${name} PRIVATE
      $<TARGET_OBJECTS:fatal_error_stub> client_link GTest::gtest GTest::gtest_main)
    add_dependencies(${name} fatal_error_stub)
  elseif(arg_SUPPORT)
    target_link_libraries(${name} PRIVATE client_program test_support test_support_main)
  else()
    target_link_libraries(${name} PRIVATE client_program GTest::gtest GTest::gtest_main)
  endif()
  if(arg_NO_TEST)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED WineSession TIMEOUT ${arg_TIMEOUT})
  if(arg_SERIAL)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK WineDesktop)
  endif()
endfunction()

# add_support_test(NAME source... [SERIAL] [TIMEOUT seconds]): a client test
# with test_support and its main.
function(add_support_test name)
  add_client_test(${name} ${ARGN} SUPPORT)
endfunction()

# add_layer_test(NAME source...): the window layer in-process, with real
# windows on the shared display that take the focus, so it does not overlap
# other desktop tests; with the program's images.
function(add_layer_test name)
  add_support_test(${name} ${ARGN} ${PROJECT_SOURCE_DIR}/tests/layer/LayerFixture.cpp SERIAL)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/screens/Resources.rc)
endfunction()

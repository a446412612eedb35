# Project helpers: every library, program and test goes through these so that warnings, sanitizers and
# dependencies are applied the same way everywhere.

function(corvane_apply_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# corvane_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Headers are included as "<folder>/<header>.h" relative to src/.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  corvane_apply_flags(${name})
endfunction()

# corvane_program(<name> SOURCES ... [DEPS ...])
# A command-line program: built into build/bin, staged into build/stage/bin and installed into bin.
# Programs that ship as bundles are assembled by their own folder's CMakeLists.
function(corvane_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CORVANE_BIN_DIR}")
  corvane_apply_flags(${name})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CORVANE_STAGE_DIR}/bin"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${name}>" "${CORVANE_STAGE_DIR}/bin/"
    VERBATIM)
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# corvane_test(<name> SOURCES ... [DEPS ...])
# Tests run with their source folder's fixtures reachable through CORVANE_TEST_FIXTURES.
function(corvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} corvane_test_support GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  corvane_apply_flags(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT
                       "CORVANE_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;CORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

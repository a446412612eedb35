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
# A command-line program: built into build/bin, staged into build/stage/<bindir> and installed into
# <prefix>/<bindir> (GNUInstallDirs). Programs that ship as bundles are assembled by their own folder's
# CMakeLists.
function(corvane_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CORVANE_BIN_DIR}")
  corvane_apply_flags(${name})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CORVANE_STAGE_DIR}/${CMAKE_INSTALL_BINDIR}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${name}>"
            "${CORVANE_STAGE_DIR}/${CMAKE_INSTALL_BINDIR}/"
    VERBATIM)
  install(TARGETS ${name} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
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
                       # One variable per property: a list would be split into separate arguments.
                       PROPERTIES ENVIRONMENT "CORVANE_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures"
                                  ENVIRONMENT_MODIFICATION "CORVANE_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()

# corvane_stage_resources(<target> SOURCE <file or folder> DESTINATION <folder under the prefix>)
# Ships a resource as it is installed: copied into build/stage/<DESTINATION> at build time (again whenever
# a file changes) and installed to <prefix>/<DESTINATION>. A folder (a bundle) keeps its name.
function(corvane_stage_resources name)
  cmake_parse_arguments(ARG "" "SOURCE;DESTINATION" "" ${ARGN})
  get_filename_component(source_name "${ARG_SOURCE}" NAME)
  if(IS_DIRECTORY "${ARG_SOURCE}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${ARG_SOURCE}/*")
    set(base "${ARG_SOURCE}")
    set(stage_base "${CORVANE_STAGE_DIR}/${ARG_DESTINATION}/${source_name}")
    install(DIRECTORY "${ARG_SOURCE}" DESTINATION "${ARG_DESTINATION}")
  else()
    set(files "${ARG_SOURCE}")
    get_filename_component(base "${ARG_SOURCE}" DIRECTORY)
    set(stage_base "${CORVANE_STAGE_DIR}/${ARG_DESTINATION}")
    install(FILES "${ARG_SOURCE}" DESTINATION "${ARG_DESTINATION}")
  endif()
  set(outputs)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${base}" "${file}")
    set(output "${stage_base}/${relative}")
    add_custom_command(OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E copy "${file}" "${output}"
      DEPENDS "${file}"
      VERBATIM)
    list(APPEND outputs "${output}")
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${outputs})
endfunction()

# corvane_app_bundle(<target> BUNDLE <Name.app> DESTINATION <folder under the prefix> SOURCES ... [DEPS ...]
#                    [CONTENTS <folder holding the bundle's Info.plist and Resources/>])
# A program that ships as an application bundle: its executable is built straight into
# build/stage/<DESTINATION>/<BUNDLE>/Contents/MacOS/, build/bin/<target> and <stage>/<bindir>/<target> link
# to it (programs find their bundle from their executable's real path), and CONTENTS is staged beside it.
# Installs the same tree.
function(corvane_app_bundle name)
  cmake_parse_arguments(ARG "" "BUNDLE;DESTINATION;CONTENTS" "SOURCES;DEPS" ${ARGN})
  set(contents_dir "${ARG_DESTINATION}/${ARG_BUNDLE}/Contents")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CORVANE_STAGE_DIR}/${contents_dir}/MacOS")
  corvane_apply_flags(${name})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CORVANE_BIN_DIR}"
    COMMAND ${CMAKE_COMMAND} -E create_symlink "$<TARGET_FILE:${name}>" "${CORVANE_BIN_DIR}/${name}"
    VERBATIM)
  install(TARGETS ${name} RUNTIME DESTINATION "${contents_dir}/MacOS")
  # People and scripts start it as <prefix>/<bindir>/<target>: a relative link into the bundle, so the
  # program still finds its bundle from its real path, wherever the tree is installed.
  file(RELATIVE_PATH link_target "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${contents_dir}/MacOS/${name}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CORVANE_STAGE_DIR}/${CMAKE_INSTALL_BINDIR}"
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${link_target}" "${CORVANE_STAGE_DIR}/${CMAKE_INSTALL_BINDIR}/${name}"
    VERBATIM)
  install(CODE "
    set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin_dir}\")
    file(CREATE_LINK \"${link_target}\" \"\${bin_dir}/${name}\" SYMBOLIC)
    message(STATUS \"Installing: \${bin_dir}/${name} -> ${link_target}\")")
  if(ARG_CONTENTS)
    file(GLOB entries LIST_DIRECTORIES true "${ARG_CONTENTS}/*")
    foreach(entry IN LISTS entries)
      get_filename_component(entry_name "${entry}" NAME)
      string(MAKE_C_IDENTIFIER "${entry_name}" entry_id)
      corvane_stage_resources(${name}_contents_${entry_id} SOURCE "${entry}" DESTINATION "${contents_dir}")
      add_dependencies(${name} ${name}_contents_${entry_id})
    endforeach()
  endif()
endfunction()

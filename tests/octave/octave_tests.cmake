# The plug-ins as GNU Octave runs them (the .mex files of build/octave), and
# the host script of matlab/. Each test_<name>.m holds %! blocks that Octave's
# `test` runs; a failing block makes octave-cli exit with 1, which fails the
# ctest octave.<name>.
#
# Included once, at the end of the top-level directory (cmake/octave.cmake),
# when every plug-in target exists: paths here are absolute.
if(NOT LMP_BUILD_TESTS OR NOT TARGET lmp_octave_api OR NOT LMP_OCTAVE_CLI)
  return()
endif()
foreach(plugin IN ITEMS lm_linearize lm_update stepfit)
  if(NOT TARGET ${plugin}_octave)
    message(STATUS "Octave tests: off (no ${plugin} plug-in)")
    return()
  endif()
endforeach()

# The embedded-host side of the comparison between the two builds.
add_executable(embedded_call ${CMAKE_CURRENT_LIST_DIR}/embedded_call.cpp)
set_target_properties(embedded_call PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/octave)
target_link_libraries(embedded_call PRIVATE mexhost)
target_compile_definitions(embedded_call PRIVATE
  LM_LINEARIZE_PLUGIN="$<TARGET_FILE:lm_linearize>"
  LM_UPDATE_PLUGIN="$<TARGET_FILE:lm_update>"
  STEPFIT_PLUGIN="$<TARGET_FILE:stepfit>")
add_dependencies(embedded_call lm_linearize lm_update stepfit)

set(paths "addpath('${LMP_OCTAVE_DIR}', '${PROJECT_SOURCE_DIR}/matlab', '${CMAKE_CURRENT_LIST_DIR}')")
file(GLOB octave_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.m)
foreach(file IN LISTS octave_tests)
  get_filename_component(name ${file} NAME_WE)
  string(REGEX REPLACE "^test_" "" short ${name})
  add_test(NAME octave.${short} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests/octave
           COMMAND ${LMP_OCTAVE_CLI} --no-gui --no-history --norc --no-window-system
                   --eval "${paths}; [n, of] = test('${name}', 'quiet', stdout); printf('${name}: %d of %d passed\\n', n, of); exit(double(n < of || of == 0))")
  set_tests_properties(octave.${short} PROPERTIES
    LABELS octave
    ENVIRONMENT "LMP_EMBEDDED_CALL=$<TARGET_FILE:embedded_call>;OPENBLAS_NUM_THREADS=1")
endforeach()

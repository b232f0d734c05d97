# Builds of every plug-in for real hosts, beside the embedded-host build:
#   GNU Octave  when mkoctfile is found: build/octave/<name>.mex
#   MATLAB      when CMake's FindMatlab finds an installation: build/matlab/
# Each real-host build compiles the plug-in's own sources with the same flags
# as the embedded one, but against that host's mex.h (never host/include), and
# links the same libraries minus the embedded host. A plug-in's help file,
# <name>.m beside its sources, is copied next to the built MEX file, where the
# host's `help <name>` finds it.
#
# lmp_add_host_builds(<name> <sources...>) is called by lmp_add_plugin. The
# plug-in folder links its libraries (geometry, kernels) to the embedded
# target after that call, so the twins copy them at the end of the folder's
# CMakeLists.txt (a deferred call); the folders need no extra line.

option(LMP_OCTAVE "Also build the plug-ins as GNU Octave MEX files when Octave is found" ON)
option(LMP_MATLAB "Also build the plug-ins as MATLAB MEX files when MATLAB is found" ON)

set(LMP_OCTAVE_DIR ${CMAKE_BINARY_DIR}/octave CACHE INTERNAL "Where the Octave MEX files go")
set(LMP_MATLAB_DIR ${CMAKE_BINARY_DIR}/matlab CACHE INTERNAL "Where the MATLAB MEX files go")

# --- GNU Octave: everything mkoctfile --mex would use, as an imported target.
function(_lmp_mkoctfile_query var key)
  execute_process(COMMAND ${LMP_MKOCTFILE} -p ${key}
                  OUTPUT_VARIABLE out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(out "")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# An instrumented MEX file would need the sanitizer runtime loaded into the
# host before it: the checking builds keep to the embedded host.
if(LMP_SANITIZE)
  if(LMP_OCTAVE OR LMP_MATLAB)
    message(STATUS "Real-host MEX builds: off in the sanitizer build")
  endif()
  set(LMP_OCTAVE OFF)
  set(LMP_MATLAB OFF)
endif()

if(LMP_OCTAVE AND NOT TARGET lmp_octave_api)
  find_program(LMP_MKOCTFILE NAMES mkoctfile DOC "GNU Octave's build tool")
  find_program(LMP_OCTAVE_CLI NAMES octave-cli DOC "GNU Octave without a GUI, for the tests")
  if(LMP_MKOCTFILE)
    _lmp_mkoctfile_query(oct_incflags INCFLAGS)
    _lmp_mkoctfile_query(oct_includedir OCTINCLUDEDIR)
    _lmp_mkoctfile_query(oct_libdir OCTLIBDIR)
    # LDFLAGS replaced LFLAGS in newer releases; the older name still works
    # in older ones.
    _lmp_mkoctfile_query(oct_ldflags LDFLAGS)
    if(oct_ldflags STREQUAL "")
      _lmp_mkoctfile_query(oct_ldflags LFLAGS)
    endif()
    _lmp_mkoctfile_query(oct_dl_ldflags DL_LDFLAGS)

    set(oct_includes ${oct_includedir})
    separate_arguments(oct_incflags UNIX_COMMAND "${oct_incflags}")
    foreach(flag IN LISTS oct_incflags)
      if(flag MATCHES "^-I(.+)$")
        get_filename_component(dir "${CMAKE_MATCH_1}" ABSOLUTE)
        list(APPEND oct_includes ${dir})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES oct_includes)

    # Link flags: library directories and -Wl options; CMake itself adds
    # -shared to a MODULE library.
    set(oct_link_options "")
    separate_arguments(oct_ldflags UNIX_COMMAND "${oct_ldflags} ${oct_dl_ldflags}")
    foreach(flag IN LISTS oct_ldflags)
      if(flag MATCHES "^-L" OR flag MATCHES "^-Wl,")
        list(APPEND oct_link_options ${flag})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES oct_link_options)

    find_library(LMP_OCTINTERP_LIB octinterp HINTS ${oct_libdir})
    find_library(LMP_OCTAVE_LIB octave HINTS ${oct_libdir})

    if(EXISTS "${oct_includedir}/mex.h" AND LMP_OCTINTERP_LIB AND LMP_OCTAVE_LIB)
      add_library(lmp_octave_api INTERFACE IMPORTED GLOBAL)
      # Imported include directories count as system headers, so the host's
      # header does not meet our warning flags.
      set_target_properties(lmp_octave_api PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${oct_includes}"
        INTERFACE_LINK_OPTIONS "${oct_link_options}"
        INTERFACE_LINK_LIBRARIES "${LMP_OCTINTERP_LIB};${LMP_OCTAVE_LIB}")
      message(STATUS "GNU Octave MEX builds: ${oct_includedir}/mex.h -> ${LMP_OCTAVE_DIR}")
    else()
      message(STATUS "GNU Octave MEX builds: off (mkoctfile found, but not mex.h or its libraries)")
    endif()
  else()
    message(STATUS "GNU Octave MEX builds: off (no mkoctfile)")
  endif()
endif()

# --- MATLAB: only through FindMatlab, and only when an installation is found.
# FindMatlab's results are variables of the directory that searched, so each
# plug-in's folder searches (cached after the first time): see below.
if(LMP_MATLAB)
  find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
  if(Matlab_FOUND)
    message(STATUS "MATLAB MEX builds: ${Matlab_ROOT_DIR} -> ${LMP_MATLAB_DIR}")
  endif()
endif()

# The help file of plug-in <name>, copied next to a real-host build <target>.
# Listed as a source so that editing the help file re-copies it.
function(_lmp_help_file target name dir)
  set(help ${CMAKE_CURRENT_SOURCE_DIR}/${name}.m)
  if(EXISTS ${help})
    add_custom_command(OUTPUT ${dir}/${name}.m
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${help} ${dir}/${name}.m
                       DEPENDS ${help}
                       COMMENT "Help file ${name}.m for ${target}")
    # Data beside the MEX file; without this CMake would compile a .m file
    # as Objective-C.
    set_source_files_properties(${dir}/${name}.m PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${dir}/${name}.m)
  endif()
endfunction()

# Copies onto <twin> what the plug-in folder gave <embedded> after creating
# it: libraries (except the embedded host and its API declaration), further
# sources, include directories, definitions and options. <keyword> is the
# target_link_libraries form the twin was created with: PRIVATE, or PLAIN for
# FindMatlab's targets, which use the plain signature (the two cannot mix).
function(_lmp_mirror_embedded embedded twin keyword)
  foreach(prop IN ITEMS SOURCES INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                        LINK_LIBRARIES)
    get_target_property(have ${twin} ${prop})
    get_target_property(want ${embedded} ${prop})
    if(NOT have)
      set(have "")
    endif()
    if(NOT want)
      continue()
    endif()
    set(add "")
    foreach(item IN LISTS want)
      if(item STREQUAL "mexhost" OR item STREQUAL "mex_api")
        continue()
      endif()
      list(FIND have "${item}" at)
      if(at EQUAL -1)
        list(APPEND add "${item}")
      endif()
    endforeach()
    if(add STREQUAL "")
      continue()
    endif()
    if(prop STREQUAL "SOURCES")
      target_sources(${twin} PRIVATE ${add})
    elseif(prop STREQUAL "LINK_LIBRARIES")
      foreach(lib IN LISTS add)
        _lmp_check_no_embedded_api(${embedded} ${lib} ${lib})
      endforeach()
      if(keyword STREQUAL "PLAIN")
        target_link_libraries(${twin} ${add})
      else()
        target_link_libraries(${twin} ${keyword} ${add})
      endif()
    else()
      set_property(TARGET ${twin} APPEND PROPERTY ${prop} ${add})
    endif()
  endforeach()
endfunction()

# A library shared with a real-host build must not bring in the embedded
# host: the MEX file would call into a library the host does not have, and
# the API's include directory would put host/include/mex.h ahead of the
# host's own.
function(_lmp_check_no_embedded_api plugin lib via)
  if(NOT TARGET ${lib})
    return()
  endif()
  get_target_property(aliased ${lib} ALIASED_TARGET)
  if(aliased)
    set(lib ${aliased})
  endif()
  get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
  if(NOT deps)
    return()
  endif()
  foreach(dep IN LISTS deps)
    # A private dependency of a static library comes through as LINK_ONLY:
    # only its libraries pass on, and mex_api has none.
    set(link_only OFF)
    if(dep MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(dep ${CMAKE_MATCH_1})
      set(link_only ON)
    endif()
    if(dep STREQUAL "mexhost" OR (dep STREQUAL "mex_api" AND NOT link_only))
      message(FATAL_ERROR
        "${plugin}: library ${via} links ${dep}, so it cannot be shared with the Octave "
        "and MATLAB builds. Link ${dep} only to the plug-in target (lmp_add_plugin does), "
        "never to a library the plug-in links.")
    endif()
    if(NOT dep STREQUAL lib)
      _lmp_check_no_embedded_api(${plugin} ${dep} "${via} -> ${dep}")
    endif()
  endforeach()
endfunction()

# A deferred call evaluates its arguments only when it runs, when this
# function's variables are gone: expand them now.
function(_lmp_defer_mirror embedded twin keyword)
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL _lmp_mirror_embedded [[${embedded}]] [[${twin}]] ${keyword})")
endfunction()

function(lmp_add_host_builds name)
  if(TARGET lmp_octave_api)
    set(twin ${name}_octave)
    add_library(${twin} MODULE ${ARGN})
    target_link_libraries(${twin} PRIVATE lmp_octave_api)
    # Octave names the function in front of every error text itself.
    target_compile_definitions(${twin} PRIVATE LMP_HOST_NAMES_ERRORS)
    lmp_plugin_visibility(${twin})
    set_target_properties(${twin} PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
      LIBRARY_OUTPUT_DIRECTORY ${LMP_OCTAVE_DIR})
    _lmp_help_file(${twin} ${name} ${LMP_OCTAVE_DIR})
    _lmp_defer_mirror(${name} ${twin} PRIVATE)
  endif()

  # Not tried here (no MATLAB on the build machines): kept to what FindMatlab
  # itself provides.
  if(LMP_MATLAB AND NOT LMP_SANITIZE)
    find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
  endif()
  if(Matlab_FOUND)
    set(twin ${name}_matlab)
    matlab_add_mex(NAME ${twin} MODULE SRC ${ARGN} OUTPUT_NAME ${name})
    # MATLAB shows the function's name above every error text.
    target_compile_definitions(${twin} PRIVATE LMP_HOST_NAMES_ERRORS)
    lmp_plugin_visibility(${twin})
    set_target_properties(${twin} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${LMP_MATLAB_DIR})
    _lmp_help_file(${twin} ${name} ${LMP_MATLAB_DIR})
    _lmp_defer_mirror(${name} ${twin} PLAIN)
  endif()
endfunction()

# The Octave tests (tests/octave/octave_tests.cmake) use every plug-in and the
# embedded host, so they join at the end of the top-level directory, after
# every plug-in folder (a deferred call may include a file, not add a folder).
function(_lmp_add_octave_tests)
  set(tests ${PROJECT_SOURCE_DIR}/tests/octave/octave_tests.cmake)
  if(EXISTS ${tests})
    include(${tests})
  endif()
endfunction()
if(TARGET lmp_octave_api)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _lmp_add_octave_tests)
endif()

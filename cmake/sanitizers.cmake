# Checking builds: every target (host layer, geometry, plug-ins, tests, tools)
# instrumented alike.
#
#   LMP_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer (gcc or clang).
#   LMP_SANITIZE_THREAD  ThreadSanitizer, for the workers of the list
#                 plug-ins; exclusive with LMP_SANITIZE.
#   LMP_FUZZ      the same with clang, plus libFuzzer coverage of the code under
#                 test; adds the fuzz targets of fuzz/ (see fuzz/run-fuzz).
#
# The plug-ins are modules that dlopen resolves against libmexhost.so, so the
# runtime must be in the process before any of them: every executable links
# with the same -fsanitize flags (gcc then loads the shared runtime first,
# clang links it statically into the executable and exports its interface to
# the modules). One compiler builds everything.
#
# Nothing is suppressed. Deliberately not enabled:
#   float-divide-by-zero  IEEE division by zero is part of the arithmetic the
#                         plug-ins rely on (an error ratio over a zero error
#                         is +Inf or NaN by design);
#   unsigned-integer-overflow  wrap-around is defined and the standard library
#                         uses it for hashing; sizes are checked explicitly.
option(LMP_SANITIZE "Build every target with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(LMP_SANITIZE_THREAD "Build every target with ThreadSanitizer (the list plug-ins' workers)" OFF)
option(LMP_FUZZ "Build the libFuzzer targets (clang only; implies LMP_SANITIZE)" OFF)

if(LMP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LMP_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  set(LMP_SANITIZE ON CACHE BOOL "" FORCE)
endif()

if(LMP_SANITIZE_THREAD)
  if(LMP_SANITIZE)
    message(FATAL_ERROR "LMP_SANITIZE_THREAD and LMP_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
  set(LMP_SANITIZER_ENV ${CMAKE_BINARY_DIR}/sanitizer-env.cmake)
  file(WRITE ${LMP_SANITIZER_ENV} [=[
if(NOT DEFINED ENV{TSAN_OPTIONS})
  set(ENV{TSAN_OPTIONS} "halt_on_error=1:abort_on_error=1:second_deadlock_stack=1")
endif()
]=])
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${LMP_SANITIZER_ENV})
endif()

if(LMP_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "LMP_SANITIZE needs gcc or clang")
  endif()
  # float-cast-overflow is not part of gcc's "undefined" group; a double
  # converted to an integer count out of range must be caught everywhere.
  set(LMP_SANITIZER_CHECKS address,undefined,float-cast-overflow)
  add_compile_options(-fsanitize=${LMP_SANITIZER_CHECKS} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${LMP_SANITIZER_CHECKS} -fno-sanitize-recover=all)

  if(LMP_FUZZ)
    # Coverage feedback from the code under test only: the embedded host's
    # bookkeeping and the fuzzer's own decoding would otherwise make every
    # new container size look like new behaviour.
    set(LMP_COVERAGE_LIST ${CMAKE_CURRENT_LIST_DIR}/../fuzz/coverage.allowlist)
    add_compile_options(-fsanitize=fuzzer-no-link -fsanitize-coverage-allowlist=${LMP_COVERAGE_LIST})
    # The compiler reads the list but no build tool sees it: its digest in
    # the flags makes an edit of the list rebuild what it instruments.
    file(MD5 ${LMP_COVERAGE_LIST} coverage_list_digest)
    add_compile_definitions(LMP_COVERAGE_LIST_${coverage_list_digest})
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LMP_COVERAGE_LIST})
  endif()

  # Runtime options for every test ctest starts from this tree: stop at the
  # first report, report leaks (also of memory a plug-in allocated before it
  # was unloaded), and print UBSan stacks. A caller's own settings win.
  set(LMP_SANITIZER_ENV ${CMAKE_BINARY_DIR}/sanitizer-env.cmake)
  file(WRITE ${LMP_SANITIZER_ENV} [=[
if(NOT DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} "halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1")
endif()
if(NOT DEFINED ENV{UBSAN_OPTIONS})
  set(ENV{UBSAN_OPTIONS} "halt_on_error=1:abort_on_error=1:print_stacktrace=1:report_error_type=1")
endif()
]=])
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${LMP_SANITIZER_ENV})
endif()

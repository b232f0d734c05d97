# Flags shared by every target of every build kind.
set(LMP_EXACT_FLAGS -ffp-contract=off -fno-fast-math)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic ${LMP_EXACT_FLAGS})
endif()
foreach(flag IN ITEMS -ffast-math -Ofast)
  string(FIND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE} ${CMAKE_CXX_FLAGS_RELWITHDEBINFO}" "${flag}" pos)
  if(NOT pos EQUAL -1)
    message(FATAL_ERROR "${flag} changes results; it must not be used")
  endif()
endforeach()

# Plug-ins export only their entry points.
function(lmp_plugin_visibility target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON PREFIX "")
  # ELF linkers also take a list of what may be exported (Windows DLLs
  # export only what is marked dllexport).
  if(NOT WIN32 AND NOT APPLE)
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/plugin-exports.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
                 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/plugin-exports.map)
  endif()
endfunction()

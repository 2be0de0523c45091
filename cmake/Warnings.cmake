# Warnings of the project's own targets. Every target the project compiles links veruz_warnings
# (PRIVATE, or through veruz_add_gtest()); code from outside the tree (GoogleTest's sources in the
# cross build) never does and keeps its own flags. With VERUZ_STRICT_WARNINGS the target carries
# the strict set, warnings as errors (-Wall -Wextra are the whole tree's, CMakeLists.txt).
add_library(veruz_warnings INTERFACE)
if(VERUZ_STRICT_WARNINGS)
  target_compile_options(veruz_warnings INTERFACE -Wshadow -Wconversion -Wsign-conversion -Werror)
endif()

# Fails the configuration when a target compiled from this tree does not link veruz_warnings, so
# that a new target cannot leave the strict build unnoticed. Called once, after every directory.
function(veruz_check_warnings_linked dir)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(_links ${_target} LINK_LIBRARIES)
    if(NOT "veruz_warnings" IN_LIST _links AND NOT "$<BUILD_INTERFACE:veruz_warnings>" IN_LIST _links)
      message(FATAL_ERROR "target ${_target} (${dir}) does not link veruz_warnings "
                          "(cmake/Warnings.cmake)")
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_subdir IN LISTS _subdirs)
    string(FIND "${_subdir}/" "${PROJECT_SOURCE_DIR}/" _at)
    if(_at EQUAL 0)
      veruz_check_warnings_linked("${_subdir}")
    endif()
  endforeach()
endfunction()

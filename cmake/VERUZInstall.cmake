# Installation and packaging.
#   cmake --install <build> [--prefix P]          library, public headers, CMake package, pkg-config
#   cmake --install <build> --component dev        also the command-line tool and the emulated runtime
# A consumer uses find_package(VERUZLib) and links VERUZLib::VERUZLib, or pkg-config VERUZLib.
# The OpenCL headers are a requirement of the public headers; no OpenCL library is linked.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VERUZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VERUZLib)
set(VERUZ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/VERUZLib)

# Public headers: the ones that declare the exported interface, plus every header they include
# (found by following their quoted includes). They keep the source folders under
# include/VERUZLib/, so that both <VERUZLib/VERUZLib.h> and "VERUZLib.h" resolve as in the build.
set(VERUZ_HEADER_DIRS VERUZLib GPUEng clruntime)
set(VERUZ_PUBLIC_HEADER_ROOTS
  VERUZLib/VERUZLib.h VERUZLib/VERUZExport.h VERUZLib/GPUParam.h VERUZLib/VERUZLibInterface.h
  VERUZLib/VERUZResourceManager.h GPUEng/OpenCLEngine.h GPUEng/ErrorLine.h clruntime/OpenclSymbols.h)
set(_pending "")
foreach(h IN LISTS VERUZ_PUBLIC_HEADER_ROOTS)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${h})
    list(APPEND _pending ${h})
  endif()
endforeach()
set(VERUZ_PUBLIC_HEADERS "")
while(_pending)
  list(POP_FRONT _pending h)
  if(h IN_LIST VERUZ_PUBLIC_HEADERS)
    continue()
  endif()
  list(APPEND VERUZ_PUBLIC_HEADERS ${h})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/${h})
  file(STRINGS ${CMAKE_SOURCE_DIR}/${h} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(_dir ${h} DIRECTORY)
  foreach(line IN LISTS _includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" inc "${line}")
    set(found "")
    foreach(base IN ITEMS ${_dir} "." ${VERUZ_HEADER_DIRS})
      if(NOT found AND EXISTS ${CMAKE_SOURCE_DIR}/${base}/${inc})
        file(RELATIVE_PATH found ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${base}/${inc})
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${h} includes \"${inc}\", which is not in ${VERUZ_HEADER_DIRS}")
    endif()
    list(APPEND _pending ${found})
  endforeach()
endwhile()
foreach(h IN LISTS VERUZ_PUBLIC_HEADERS)
  get_filename_component(_dir ${h} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${h} DESTINATION ${VERUZ_INSTALL_INCLUDEDIR}/${_dir}
          COMPONENT lib)
endforeach()

# The installed target finds the OpenCL headers on the consumer's machine (the config file), not
# at the path this build used.
get_target_property(_build_incs VERUZLib INTERFACE_INCLUDE_DIRECTORIES)
set(_incs "")
foreach(d IN LISTS _build_incs)
  if(d STREQUAL VERUZ_CL_INCLUDE)
    set(d "$<BUILD_INTERFACE:${d}>")
  endif()
  list(APPEND _incs "${d}")
endforeach()
set(_install_incs "$<INSTALL_INTERFACE:${VERUZ_INSTALL_INCLUDEDIR}>")
foreach(d IN LISTS VERUZ_HEADER_DIRS)
  list(APPEND _install_incs "$<INSTALL_INTERFACE:${VERUZ_INSTALL_INCLUDEDIR}/${d}>")
endforeach()
set_target_properties(VERUZLib PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_incs};${_install_incs}")

install(TARGETS VERUZLib EXPORT VERUZLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib)
install(EXPORT VERUZLibTargets NAMESPACE VERUZLib:: DESTINATION ${VERUZ_INSTALL_CMAKEDIR}
        COMPONENT lib)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VERUZLibConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/VERUZLibConfig.cmake INSTALL_DESTINATION ${VERUZ_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/VERUZLibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/VERUZLibConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/VERUZLibConfigVersion.cmake
        DESTINATION ${VERUZ_INSTALL_CMAKEDIR} COMPONENT lib)

# pkg-config: paths relative to the .pc file, so the tree can be installed under any prefix.
file(RELATIVE_PATH VERUZ_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" VERUZ_PC_TO_PREFIX "${VERUZ_PC_TO_PREFIX}")
set(VERUZ_PC_CFLAGS "")
string(APPEND VERUZ_PC_CFLAGS " -I\${includedir}/VERUZLib")
foreach(d IN LISTS VERUZ_HEADER_DIRS)
  string(APPEND VERUZ_PC_CFLAGS " -I\${includedir}/VERUZLib/${d}")
endforeach()
get_target_property(_defs VERUZLib INTERFACE_COMPILE_DEFINITIONS)
foreach(d IN LISTS _defs)
  string(APPEND VERUZ_PC_CFLAGS " -D${d}")
endforeach()
string(STRIP "${VERUZ_PC_CFLAGS}" VERUZ_PC_CFLAGS)
configure_file(${CMAKE_SOURCE_DIR}/cmake/VERUZLib.pc.in ${CMAKE_BINARY_DIR}/generated/VERUZLib.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/VERUZLib.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT lib)

# Development component, never part of a plain install: the command-line tool and the emulated
# phone runtime (one folder per profile, and the stand-in performance client, each to be put on
# LD_LIBRARY_PATH; never into libdir, where its libOpenCL.so would shadow the real one).
set(VERUZ_INSTALL_DEVICESIM_DIR ${CMAKE_INSTALL_LIBDIR}/VERUZLib/devicesim)
if(VERUZ_BUILD_TOOLS AND EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  get_property(_tool_targets DIRECTORY ${CMAKE_SOURCE_DIR}/tools PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS _tool_targets)
    get_target_property(_type ${t} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
      install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev
              EXCLUDE_FROM_ALL)
    endif()
  endforeach()
endif()
foreach(dir IN ITEMS qualcomm mali perf-client)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/devicesim/${dir}/ OPTIONAL
          DESTINATION ${VERUZ_INSTALL_DEVICESIM_DIR}/${dir} COMPONENT dev EXCLUDE_FROM_ALL
          USE_SOURCE_PERMISSIONS FILES_MATCHING PATTERN "*.so*")
endforeach()

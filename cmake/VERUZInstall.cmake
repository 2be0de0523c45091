# Installation and packaging.
#   cmake --install <build> [--prefix P]          library, public headers, CMake package, pkg-config
#   cmake --install <build> --component dev        also the command-line tool and the emulated runtime
# A consumer uses find_package(VERUZLib) and links VERUZLib::VERUZLib, or pkg-config VERUZLib.
# The OpenCL headers are a requirement of the public headers; no OpenCL library is linked.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VERUZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VERUZLib)
set(VERUZ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/VERUZLib)

# Public headers: the header set of the target VERUZLib (VERUZLib/CMakeLists.txt), installed in
# their source folders under include/VERUZLib/: <VERUZLib/VERUZLib.h> resolves as in the build,
# and for installed consumers the folders themselves are include roots too ("VERUZLib.h").
set(VERUZ_HEADER_DIRS VERUZLib GPUEng clruntime)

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
  FILE_SET HEADERS DESTINATION ${VERUZ_INSTALL_INCLUDEDIR} COMPONENT lib
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib)
# The motion library beside it (a camera process makes each frame's mesh with it, then dewarps):
# libVERUZMotion.so and its C header under include/VERUZMotion/; target VERUZLib::VERUZMotion.
target_include_directories(VERUZMotion PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/VERUZMotion>)
install(TARGETS VERUZMotion EXPORT VERUZLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT lib)
install(FILES ${PROJECT_SOURCE_DIR}/motion/include/VERUZMotion.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VERUZMotion COMPONENT lib)
install(EXPORT VERUZLibTargets NAMESPACE VERUZLib:: DESTINATION ${VERUZ_INSTALL_CMAKEDIR}
        COMPONENT lib)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VERUZLibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/generated/VERUZLibConfig.cmake INSTALL_DESTINATION ${VERUZ_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/VERUZLibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/generated/VERUZLibConfig.cmake
              ${PROJECT_BINARY_DIR}/generated/VERUZLibConfigVersion.cmake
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
configure_file(${PROJECT_SOURCE_DIR}/cmake/VERUZLib.pc.in ${PROJECT_BINARY_DIR}/generated/VERUZLib.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/VERUZLib.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT lib)

# Development component, never part of a plain install: the command-line tool and the emulated
# phone runtime (one folder per profile, and the stand-in performance client, each to be put on
# LD_LIBRARY_PATH; never into libdir, where its libOpenCL.so would shadow the real one).
set(VERUZ_INSTALL_DEVICESIM_DIR ${CMAKE_INSTALL_LIBDIR}/VERUZLib/devicesim)
if(VERUZ_BUILD_TOOLS)
  get_property(_tool_targets DIRECTORY ${PROJECT_SOURCE_DIR}/tools PROPERTY BUILDSYSTEM_TARGETS)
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
  install(DIRECTORY ${PROJECT_BINARY_DIR}/devicesim/${dir}/ OPTIONAL
          DESTINATION ${VERUZ_INSTALL_DEVICESIM_DIR}/${dir} COMPONENT dev EXCLUDE_FROM_ALL
          USE_SOURCE_PERMISSIONS FILES_MATCHING PATTERN "*.so*")
endforeach()

# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.toolchain.cmake
# Test programs run through qemu-aarch64 (Debian's qemu-user) with the cross sysroot, so CTest can
# run the tests that need no OpenCL runtime: ctest -L no-runtime. GoogleTest is then built from
# Debian's sources (/usr/src/googletest) inside the build; no arm64 -dev packages are needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VERUZ_CROSS_TRIPLE aarch64-linux-gnu)
set(VERUZ_CROSS_SYSROOT /usr/${VERUZ_CROSS_TRIPLE} CACHE PATH "Target libraries and loader")

set(CMAKE_C_COMPILER ${VERUZ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VERUZ_CROSS_TRIPLE}-g++)

# Libraries and packages only from the target's tree; programs from the host. Headers may come from
# the host as well: the Khronos OpenCL headers are architecture independent and live in
# /usr/include (the compiler itself still uses its own target headers first).
set(CMAKE_FIND_ROOT_PATH ${VERUZ_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

find_program(VERUZ_QEMU_AARCH64 qemu-aarch64)
if(VERUZ_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VERUZ_QEMU_AARCH64} -L ${VERUZ_CROSS_SYSROOT})
endif()

# Cross-compiling for the board's 32-bit ARM (armhf, ARMv7, hard float) with
# Debian's cross compiler (g++-arm-linux-gnueabihf). Headers and libraries
# come from the armhf tree only, so every record whose size the kernel fixes
# (input events, ioctl arguments) has the board's layout; programs run on
# the build machine stay the host's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ARM programs built here (test discovery, ctest) run under qemu-user.
find_program(PCBA_QEMU_ARM NAMES qemu-arm-static qemu-arm)
if(PCBA_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PCBA_QEMU_ARM})
endif()

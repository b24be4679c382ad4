# The recorder: 32-bit ARM hard-float Linux, Debian's cross compilers.
# Libraries of the target come from Debian's armhf multiarch packages
# (/usr/lib/arm-linux-gnueabihf); every executable is linked statically, so
# tests run under qemu-arm-static without a target root file system.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(UPDATE_TARGET_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${UPDATE_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${UPDATE_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${UPDATE_TARGET_TRIPLET})

set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")

# Host programs from the host, target libraries and headers only for the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${UPDATE_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The device takes one statically linked executable.
set(UPDATE_STATIC ON CACHE BOOL "Link the update executable fully statically" FORCE)

find_program(UPDATE_QEMU_ARM qemu-arm-static)
if(UPDATE_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${UPDATE_QEMU_ARM})
endif()

# A linker map beside every executable: the size that each archive adds.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> -Wl,-Map=<TARGET>.map <LINK_LIBRARIES>")

# Cross-build for arm64 Linux with Debian's aarch64-linux-gnu GCC, against an
# arm64 Debian root that holds the libraries' development files: the one
# tests/arm64/setup.sh makes, or another given as NUBEKO_ARM64_ROOT.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(NUBEKO_ARM64_ROOT /var/cache/nubeko-arm64/root CACHE PATH "arm64 Debian root used as the sysroot")
if(NOT EXISTS ${NUBEKO_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig/webkit2gtk-4.1.pc)
  message(FATAL_ERROR "${NUBEKO_ARM64_ROOT} holds no arm64 WebKitGTK development files: "
                      "run tests/arm64/setup.sh (as root) first, or give another root as NUBEKO_ARM64_ROOT")
endif()
set(CMAKE_SYSROOT ${NUBEKO_ARM64_ROOT})
# try_compile projects see the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NUBEKO_ARM64_ROOT)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the root's .pc files only, and prefixes their paths with it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${NUBEKO_ARM64_ROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${NUBEKO_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${NUBEKO_ARM64_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

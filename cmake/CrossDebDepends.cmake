# Run by cpack before it packs a cross-built program (CPACK_PRE_BUILD_SCRIPTS):
# the package's Depends from dpkg-shlibdeps, as a native build's, but read from
# the target's Debian root, whose libraries and package database the host
# lacks. The root's library folder is seen at its own path, in a mount
# namespace of dpkg-shlibdeps's own; the host's stays as it is.
#   CPACK_NUBEKO_TARGET_ROOT       the target's Debian root
#   CPACK_NUBEKO_TARGET_MULTIARCH  its library folder's name (aarch64-linux-gnu)
#   CPACK_NUBEKO_TARGET_DEB_ARCH   its Debian architecture (arm64)
set(root ${CPACK_NUBEKO_TARGET_ROOT})
set(libdir /usr/lib/${CPACK_NUBEKO_TARGET_MULTIARCH})
if(NOT EXISTS ${root}/var/lib/dpkg/status OR NOT IS_DIRECTORY ${root}${libdir})
  message(FATAL_ERROR "no Debian root with ${libdir} at ${root}")
endif()
if(NOT IS_DIRECTORY ${libdir})
  message(FATAL_ERROR "${libdir} is missing on this machine: it is where the root's libraries are shown")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(programs)
foreach(file IN LISTS files)
  if(NOT IS_SYMLINK ${file})
    file(READ ${file} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND programs ${file})
    endif()
  endif()
endforeach()
if(NOT programs)
  return()
endif()

# dpkg-shlibdeps wants to run in a source package's folder.
set(work ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${work})
file(WRITE ${work}/debian/control "")
# Root may mount in a namespace of its own; another user becomes root in a
# user namespace of its own first.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(namespace --mount)
if(NOT uid STREQUAL "0")
  list(APPEND namespace --map-root-user)
endif()
execute_process(
  COMMAND unshare ${namespace} --
          sh -c "mount --bind \"$1$2\" \"$2\" && shift 2 && exec \"$@\"" sh ${root} ${libdir}
          env LC_ALL=C DEB_HOST_ARCH=${CPACK_NUBEKO_TARGET_DEB_ARCH}
          dpkg-shlibdeps --admindir=${root}/var/lib/dpkg -O ${programs}
  WORKING_DIRECTORY ${work}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${work})
if(NOT result EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps against ${root} failed (${result}):\n${errors}${output}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
message(STATUS "Depends from ${root}: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")

# Run by cpack after it made a Debian package (CPACK_POST_BUILD_SCRIPTS): the
# package packed again by dpkg-deb, Debian's own packer, from what cpack
# packed, so that it is the same, byte for byte, wherever and by whomever it
# is made. cpack's packer writes the builder's umask into the modes of the
# package's three members and of its folders, and counts in Installed-Size
# each folder at the size its file system gives it (4 KiB on ext4, less on
# tmpfs). Here folders and programs get mode 0755 and other files 0644, as
# Debian's policy has them; every file the time of SOURCE_DATE_EPOCH (set by
# cmake/ReproduciblePackage.cmake), which dpkg-deb also writes in the
# package's own headers; Installed-Size is counted as dpkg-gencontrol counts
# it (each file's size in KiB rounded up, 1 for each folder and link); and
# dpkg-deb adds the files in the order of their names, owned by root.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/repacked)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
  endif()

  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/*)
  set(size 1)  # the package's root folder
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK ${tree}/${entry} OR IS_DIRECTORY ${tree}/${entry})
      math(EXPR size "${size} + 1")
    else()
      file(SIZE ${tree}/${entry} bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ ${tree}/DEBIAN/control control)
  if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
    message(FATAL_ERROR "${package}'s control file has no Installed-Size")
  endif()
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(
    COMMAND sh -c [[
      find "$1" -type d -exec chmod 0755 {} + &&
      find "$1" -type f -perm /111 -exec chmod 0755 {} + &&
      find "$1" -type f ! -perm /111 -exec chmod 0644 {} + &&
      find "$1" -exec touch -h -d "@$2" {} +]] sh ${tree} $ENV{SOURCE_DATE_EPOCH}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the modes and times of ${tree} could not be set")
  endif()

  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${package}.repacked
                  RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not pack ${tree}")
  endif()
  file(RENAME ${package}.repacked ${package})
  file(REMOVE_RECURSE ${tree})
endforeach()

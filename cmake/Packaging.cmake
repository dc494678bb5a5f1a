# Release packages, made by cpack in a build folder: the Debian package of the
# arm64 program (cpack -G DEB; the amd64 one is the source package's, made by
# dpkg-buildpackage from debian/), and the archive and the installer of the
# Windows program (cpack -G ZIP: Nubeko-2.0-win32.zip, Nubeko-2.0-win64.zip;
# cpack -G External: Nubeko-2.0-win32.msi, Nubeko-2.0-win64.msi; cpack alone
# makes both).
set(CPACK_PACKAGE_NAME nubeko)
set(CPACK_PACKAGE_VENDOR "Nubeko developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
# Packages that two builds of one commit make alike, byte for byte: their files
# carry the last commit's time (cmake/ReproduciblePackage.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/ReproduciblePackage.cmake)
set(CPACK_NUBEKO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_NUBEKO_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)

if(WIN32)
  # The program, its licence and a read-me in Chinese and English, as Windows'
  # own editor shows them (UTF-8 with a byte order mark, CRLF line ends), in a
  # folder named like the archive.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME Nubeko-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME Nubeko-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_GENERATOR ZIP External)
  # The zip archive's files owned by root, whoever builds it (cmake/ReproducibleZip.cmake).
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(CPACK_NUBEKO_PYTHON ${Python3_EXECUTABLE})
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ReproducibleZip.cmake)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # Packed as the one component (the files installed without a component's
  # name) of an archive of all components: cpack then adds the files in the
  # order of their names, not in the order a folder's listing happens to give,
  # which differs from one file system to another.
  set(CPACK_COMPONENTS_ALL Unspecified)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(NUBEKO_SITE_PORT 80)
  if(NUBEKO_SITE_HOST MATCHES ":([0-9]+)$")
    set(NUBEKO_SITE_PORT ${CMAKE_MATCH_1})
  endif()
  install(TARGETS nubeko RUNTIME DESTINATION .)
  string(ASCII 239 187 191 byte_order_mark)
  foreach(text IN ITEMS "${PROJECT_SOURCE_DIR}/LICENSE=LICENSE" "${packaging}/windows/README.txt.in=README.txt")
    string(REPLACE "=" ";" text "${text}")
    list(GET text 0 source)
    list(GET text 1 name)
    file(READ ${source} content)
    file(CONFIGURE OUTPUT ${packaging_out}/${name} CONTENT "${byte_order_mark}${content}" @ONLY NEWLINE_STYLE CRLF)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    install(FILES ${packaging_out}/${name} DESTINATION .)
  endforeach()

  # The installer: the same files, made by wixl (cmake/WindowsInstaller.cmake).
  find_program(NUBEKO_WIXL wixl REQUIRED)
  find_program(NUBEKO_MSIBUILD msibuild REQUIRED)
  find_program(NUBEKO_MSIINFO msiinfo REQUIRED)
  execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE multiarch
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_file(NUBEKO_LIBFAKETIME libfaketime.so.1 PATHS /usr/lib/${multiarch}/faketime NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake)
  set(CPACK_NUBEKO_WXS ${packaging}/windows/nubeko.wxs)
  set(CPACK_NUBEKO_ICON ${PROJECT_BINARY_DIR}/resources/nubeko.ico)
  set(CPACK_NUBEKO_WIXL ${NUBEKO_WIXL})
  set(CPACK_NUBEKO_MSIBUILD ${NUBEKO_MSIBUILD})
  set(CPACK_NUBEKO_MSIINFO ${NUBEKO_MSIINFO})
  set(CPACK_NUBEKO_LIBFAKETIME ${NUBEKO_LIBFAKETIME})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_NUBEKO_MSI_ARCH x64)
  else()
    set(CPACK_NUBEKO_MSI_ARCH x86)
  endif()
  if(NUBEKO_TESTS)
    # For the installer's checks under Wine: an installer of an older version,
    # 1.9, whose Nubeko.exe is the traced test build, made by the same script
    # from files staged as cpack stages them. The release's installer must
    # replace it, and it must not install over the release's.
    set(older ${PROJECT_BINARY_DIR}/nubeko-test-older)
    add_custom_command(
      OUTPUT ${older}.msi
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${older}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${older}/files
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:nubeko-test-traced> ${older}/files/Nubeko.exe
      COMMAND ${CMAKE_COMMAND} -E copy ${packaging_out}/LICENSE ${packaging_out}/README.txt ${older}/files
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1451606400
              ${CMAKE_COMMAND} -DCPACK_TEMPORARY_DIRECTORY=${older}/files -DCPACK_TOPLEVEL_DIRECTORY=${older}
                               -DCPACK_PACKAGE_VERSION=1.9 -DCPACK_PACKAGE_FILE_NAME=nubeko-test-older
                               -DCPACK_NUBEKO_MSI_ARCH=${CPACK_NUBEKO_MSI_ARCH} -DCPACK_NUBEKO_WXS=${CPACK_NUBEKO_WXS}
                               -DCPACK_NUBEKO_ICON=${CPACK_NUBEKO_ICON} -DCPACK_NUBEKO_WIXL=${NUBEKO_WIXL}
                               -DCPACK_NUBEKO_MSIBUILD=${NUBEKO_MSIBUILD} -DCPACK_NUBEKO_MSIINFO=${NUBEKO_MSIINFO}
                               -DCPACK_NUBEKO_LIBFAKETIME=${NUBEKO_LIBFAKETIME}
                               -P ${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake
      COMMAND ${CMAKE_COMMAND} -E copy ${older}/nubeko-test-older.msi ${older}.msi
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${older}
      DEPENDS nubeko-test-traced ${CPACK_NUBEKO_WXS} ${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake
              ${packaging_out}/LICENSE ${packaging_out}/README.txt
      VERBATIM)
    add_custom_target(nubeko-test-older-msi ALL DEPENDS ${older}.msi)
    add_dependencies(nubeko-test-older-msi nubeko_icon)
  endif()
else()
  include(GNUInstallDirs)
  # What every Linux package installs besides the program: its manual page,
  # compressed as Debian's tools do it (the most, with no name or time in the
  # header), and its AppStream metainfo. The amd64 package is the source
  # package's (debian/); cpack makes the cross-built arm64 one.
  configure_file(${packaging}/linux/nubeko.1.in ${packaging_out}/nubeko.1 @ONLY)
  set(compressed)
  set(documents ${packaging_out}/nubeko.1)
  if(CMAKE_CROSSCOMPILING)
    list(APPEND documents ${PROJECT_SOURCE_DIR}/debian/changelog)
  endif()
  foreach(file IN LISTS documents)
    get_filename_component(name ${file} NAME)
    add_custom_command(
      OUTPUT ${packaging_out}/${name}.gz
      COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" gzip ${file} ${packaging_out}/${name}.gz
      DEPENDS ${file}
      VERBATIM)
    list(APPEND compressed ${packaging_out}/${name}.gz)
  endforeach()
  add_custom_target(nubeko_package_documents ALL DEPENDS ${compressed})
  install(FILES ${packaging_out}/nubeko.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${packaging}/linux/invalid.nubeko.Nubeko.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  # cpack -G DEB: the package as the source package describes it (its
  # maintainer, section, description and the font with Chinese glyphs it
  # depends on, from debian/control), with its copyright file and changelog.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(control_file ${PROJECT_SOURCE_DIR}/debian/control)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${control_file})
  file(READ ${control_file} control)
  string(REGEX MATCH "\nPackage: nubeko\n.*" binary "${control}")
  set(fields)
  foreach(field IN ITEMS "Maintainer: ([^\n]+)" "Section: ([^\n]+)" "Depends: ([^\n]*fonts-[^\n,]+),"
                         "Description: ([^\n]+)\n(( [^\n]*\n?)+)")
    if(NOT "\n${binary}" MATCHES "\n${field}" AND NOT control MATCHES "\n${field}")
      message(FATAL_ERROR "${control_file} has no field that matches ${field}")
    endif()
    list(APPEND fields "${CMAKE_MATCH_1}")
  endforeach()
  list(GET fields 0 CPACK_PACKAGE_CONTACT)
  list(GET fields 1 CPACK_DEBIAN_PACKAGE_SECTION)
  list(GET fields 2 CPACK_DEBIAN_PACKAGE_DEPENDS)
  list(GET fields 3 CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  # The extended description: its lines without their first space, " ." an
  # empty line, the host the program is built for in place of the substitution.
  string(REGEX REPLACE "(^|\n) \\.(\n|$)" "\\1\\2" description "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "(^|\n) " "\\1" description "${description}")
  string(REGEX REPLACE "\n$" "" description "${description}")
  string(REPLACE "\${nubeko:Site-Host}" "${NUBEKO_SITE_HOST}" description "${description}")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
  set(CPACK_STRIP_FILES ON)
  # Folders and control files as Debian has them, whatever the builder's umask.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # The package packed again by dpkg-deb: modes, times, order and size that
  # depend on neither the umask nor the file system (cmake/ReproducibleDeb.cmake).
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ReproducibleDeb.cmake)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${packaging_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# Cross-built for arm64 against an arm64 Debian root: the host's dpkg-shlibdeps
# knows no arm64 library, so it is run against the root's.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_NUBEKO_TARGET_ROOT ${CMAKE_SYSROOT})
  set(CPACK_NUBEKO_TARGET_MULTIARCH aarch64-linux-gnu)
  set(CPACK_NUBEKO_TARGET_DEB_ARCH arm64)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CrossDebDepends.cmake)
endif()
if(WIN32 OR CMAKE_CROSSCOMPILING)
  include(CPack)
endif()

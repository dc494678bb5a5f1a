# The Windows installer, Nubeko-VERSION-win32.msi or -win64.msi, made by wixl
# from packaging/windows/nubeko.wxs out of the files the Windows build installs
# (Nubeko.exe, LICENSE, README.txt) and the program's icon. Run by cpack's
# External generator (CPACK_EXTERNAL_PACKAGE_SCRIPT) on its staged files, or as
# cmake -P with the same variables:
#   CPACK_TEMPORARY_DIRECTORY  the staged files (in a folder of their component)
#   CPACK_TOPLEVEL_DIRECTORY   where the installer is written
#   CPACK_PACKAGE_VERSION, CPACK_PACKAGE_FILE_NAME
#   CPACK_NUBEKO_MSI_ARCH      x86 or x64
#   CPACK_NUBEKO_WXS, CPACK_NUBEKO_ICON
#   CPACK_NUBEKO_WIXL, CPACK_NUBEKO_MSIBUILD, CPACK_NUBEKO_MSIINFO  the tools
#   CPACK_NUBEKO_LIBFAKETIME   libfaketime, to stop their clock
# and SOURCE_DATE_EPOCH in the environment, which cpack has from
# ReproduciblePackage.cmake.
#
# The same files make the same bytes: wixl writes the time it runs and a random
# package code, and the cabinet holds the files' times. Here the files carry
# SOURCE_DATE_EPOCH, wixl runs with the clock stopped at it, and the package
# code is made again from what the package holds, as is the product code from
# the version and the architecture: a new version is a new product, which
# replaces the older one (the upgrade code is the .wxs's own).
cmake_minimum_required(VERSION 3.25)
foreach(variable IN ITEMS CPACK_TEMPORARY_DIRECTORY CPACK_TOPLEVEL_DIRECTORY CPACK_PACKAGE_VERSION
                          CPACK_PACKAGE_FILE_NAME CPACK_NUBEKO_MSI_ARCH CPACK_NUBEKO_WXS CPACK_NUBEKO_ICON
                          CPACK_NUBEKO_WIXL CPACK_NUBEKO_MSIBUILD CPACK_NUBEKO_MSIINFO
                          CPACK_NUBEKO_LIBFAKETIME)
  if("${${variable}}" STREQUAL "")
    message(FATAL_ERROR "WindowsInstaller.cmake: ${variable} is not given")
  endif()
endforeach()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "WindowsInstaller.cmake: SOURCE_DATE_EPOCH is not a time: '${epoch}'")
endif()
if(CPACK_NUBEKO_MSI_ARCH STREQUAL "x64")
  set(win64 yes)
elseif(CPACK_NUBEKO_MSI_ARCH STREQUAL "x86")
  set(win64 no)
else()
  message(FATAL_ERROR "WindowsInstaller.cmake: no such architecture: ${CPACK_NUBEKO_MSI_ARCH}")
endif()

# The staged files, wherever the generator put their component's folder.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*/Nubeko.exe" "${CPACK_TEMPORARY_DIRECTORY}/Nubeko.exe")
list(LENGTH programs found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "WindowsInstaller.cmake: ${found} Nubeko.exe in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
get_filename_component(staged ${programs} DIRECTORY)
set(work ${CPACK_TOPLEVEL_DIRECTORY}/msi)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(inputs)
foreach(name IN ITEMS Nubeko.exe LICENSE README.txt)
  file(COPY_FILE ${staged}/${name} ${work}/${name})
  list(APPEND inputs ${work}/${name})
endforeach()
file(COPY_FILE ${CPACK_NUBEKO_ICON} ${work}/nubeko.ico)
file(COPY_FILE ${CPACK_NUBEKO_WXS} ${work}/nubeko.wxs)
list(APPEND inputs ${work}/nubeko.ico ${work}/nubeko.wxs)

# The times written in the package as UTC, whatever the builder's zone.
set(ENV{TZ} UTC0)
set(ENV{NO_FAKE_STAT} 1)
execute_process(COMMAND touch -d @${epoch} ${inputs} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u -d @${epoch} "+%Y-%m-%d %H:%M:%S" OUTPUT_VARIABLE stopped_clock
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# The library itself rather than the faketime command, whose semaphore, named
# after its process, a process of another build may have left.
set(stopped env -u FAKETIME_SHARED LD_PRELOAD=${CPACK_NUBEKO_LIBFAKETIME} "FAKETIME=${stopped_clock}")

set(namespace 8a3c0a43-6b5e-4d0f-9a52-0c7b2d5e1f64)  # the upgrade code
string(UUID product_code NAMESPACE ${namespace} NAME "product ${CPACK_PACKAGE_VERSION} ${CPACK_NUBEKO_MSI_ARCH}"
       TYPE SHA1 UPPER)
set(contents "${CPACK_PACKAGE_VERSION} ${CPACK_NUBEKO_MSI_ARCH} ${epoch}")
foreach(input IN LISTS inputs)
  file(SHA256 ${input} sum)
  string(APPEND contents " ${sum}")
endforeach()
string(UUID package_code NAMESPACE ${namespace} NAME "package ${contents}" TYPE SHA1 UPPER)

set(msi ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
file(REMOVE ${msi})
execute_process(COMMAND ${stopped}
                        ${CPACK_NUBEKO_WIXL} --arch ${CPACK_NUBEKO_MSI_ARCH} --output ${msi}
                        -D Version=${CPACK_PACKAGE_VERSION} -D ProductCode=${product_code} -D Win64=${win64}
                        -D Program=Nubeko.exe -D Licence=LICENSE -D ReadMe=README.txt -D Icon=nubeko.ico nubeko.wxs
                WORKING_DIRECTORY ${work} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT EXISTS ${msi})
  message(FATAL_ERROR "WindowsInstaller.cmake: wixl failed (${result}):\n${errors}")
endif()
# The summary again, with the package code for the random one: the subject,
# author and template (platform and languages) as wixl wrote them.
execute_process(COMMAND ${CPACK_NUBEKO_MSIINFO} suminfo ${msi} OUTPUT_VARIABLE summary COMMAND_ERROR_IS_FATAL ANY)
foreach(field IN ITEMS Subject Author Template)
  if(NOT summary MATCHES "\n${field}: ([^\n]*)\n")
    message(FATAL_ERROR "WindowsInstaller.cmake: wixl wrote no ${field}:\n${summary}")
  endif()
  set(${field} "${CMAKE_MATCH_1}")
endforeach()
execute_process(COMMAND ${stopped}
                        ${CPACK_NUBEKO_MSIBUILD} ${msi} -s "${Subject}" "${Author}" "${Template}" "{${package_code}}"
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "WindowsInstaller.cmake: msibuild failed (${result}):\n${errors}")
endif()
# wixl 0.101 leaves out an UpgradeVersion's IncludeMaximum: the row that finds
# the products this one replaces is written again with it (0x200), so that the
# same version for the other architecture is replaced too.
execute_process(COMMAND ${CPACK_NUBEKO_MSIINFO} export ${msi} Upgrade OUTPUT_VARIABLE upgrade COMMAND_ERROR_IS_FATAL ANY)
if(NOT upgrade MATCHES "\n([^\t\n]+)\t([^\t\n]*)\t([^\t\n]+)\t\t([0-9]+)\t\tWIX_UPGRADE_DETECTED")
  message(FATAL_ERROR "WindowsInstaller.cmake: wixl wrote no upgrade row:\n${upgrade}")
endif()
math(EXPR attributes "${CMAKE_MATCH_4} | 0x200")
set(row "'${CMAKE_MATCH_1}', '${CMAKE_MATCH_2}', '${CMAKE_MATCH_3}', ${attributes}, 'WIX_UPGRADE_DETECTED'")
execute_process(COMMAND ${stopped} ${CPACK_NUBEKO_MSIBUILD} ${msi}
                        -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
                        -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES (${row})"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR errors MATCHES "failed")
  message(FATAL_ERROR "WindowsInstaller.cmake: the upgrade row could not be written again:\n${output}${errors}")
endif()

file(REMOVE_RECURSE ${work})
set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})

# Run by cpack after it made the Windows packages (CPACK_POST_BUILD_SCRIPTS):
# the zip archive's files owned by root, as the Debian package's are, whoever
# builds it. cpack's archive writer records the builder's user and group ids
# for each file and has no setting to change them; zip_owners.py sets them to
# 0 in the finished archive.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    execute_process(COMMAND ${CPACK_NUBEKO_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/zip_owners.py ${package}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "the owners in ${package} could not be set to root")
    endif()
  endif()
endforeach()

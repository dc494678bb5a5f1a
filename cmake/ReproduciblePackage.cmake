# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE): every
# file in the package, and the package's own headers, carry one time, that of
# the last commit (SOURCE_DATE_EPOCH, which cpack's archive writer honours, as
# Debian's tools do), and the Windows archive's times are written in UTC. Two
# builds of one commit then make the same bytes, whenever they are made.
#   CPACK_NUBEKO_SOURCE_DIR  the source folder
#   CPACK_NUBEKO_CHANGELOG   the Debian changelog, whose newest entry's time
#                            is taken where the sources have no git history
# A SOURCE_DATE_EPOCH given in the environment is kept.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "")
  # The history of the source folder's own repository only, not of one that
  # happens to hold an unpacked copy of the sources.
  execute_process(COMMAND git -C ${CPACK_NUBEKO_SOURCE_DIR} rev-parse --show-toplevel
                  RESULT_VARIABLE result OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(result EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${CPACK_NUBEKO_SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND git -C ${CPACK_NUBEKO_SOURCE_DIR} log -1 --format=%ct
                      RESULT_VARIABLE result OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT result EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
        set(epoch "")
      endif()
    endif()
  endif()
  if(epoch STREQUAL "")
    # As dpkg-buildpackage does: the time of the changelog's newest entry,
    # its first trailer line (" -- Name <address>  Day, DD Mon YYYY hh:mm:ss +zzzz").
    file(STRINGS ${CPACK_NUBEKO_CHANGELOG} trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
    execute_process(COMMAND date -u -d "${date}" +%s
                    RESULT_VARIABLE result OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT result EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "no git history in ${CPACK_NUBEKO_SOURCE_DIR} and no date in ${CPACK_NUBEKO_CHANGELOG}'s "
                          "newest entry: give the packages' time as SOURCE_DATE_EPOCH")
    endif()
    message(STATUS "No git history in ${CPACK_NUBEKO_SOURCE_DIR}: the package's files carry the time of the "
                   "changelog's newest entry, ${date}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

# A zip archive writes its times in local time. localtime() reads TZ again
# each time it is called (localtime_r, which the archive writer calls, only
# the first time): asking for a local time once here makes the change count.
set(ENV{TZ} UTC0)
string(TIMESTAMP unused "%H")

# Tests on a private desktop (tools/desktop): each scenario class of a test
# script is a test of its own. They all serve the site on the site host's
# port, so they run one at a time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# nubeko_desktop_tests(<label> <script> [TEST_BUILDS] [ARGS <arg>...] SCENARIOS <class>...)
# Runs <script> <args> --host <site host> --artifacts <folder> <class> as the
# test <label>.<class>. TEST_BUILDS also hands the script the Linux program,
# its builds that fail on demand and the message box probe.
function(nubeko_desktop_tests label script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "TEST_BUILDS" "" "ARGS;SCENARIOS")
  set(args ${arg_ARGS})
  if(arg_TEST_BUILDS)
    list(APPEND args --nubeko $<TARGET_FILE:nubeko>
                     --no-web-view $<TARGET_FILE:nubeko-test-no-web-view>
                     --text-alloc-fails $<TARGET_FILE:nubeko-test-text-alloc-fails>
                     --probe $<TARGET_FILE:nubeko_dialog_probe>)
  endif()
  foreach(scenario ${arg_SCENARIOS})
    add_test(NAME ${label}.${scenario}
             COMMAND ${Python3_EXECUTABLE} ${script} ${args}
                     --host ${NUBEKO_SITE_HOST} --artifacts ${CMAKE_CURRENT_BINARY_DIR}/artifacts
                     ${scenario})
    set_tests_properties(${label}.${scenario} PROPERTIES RESOURCE_LOCK nubeko_site_port TIMEOUT 600
                                                         LABELS ${label})
  endforeach()
endfunction()

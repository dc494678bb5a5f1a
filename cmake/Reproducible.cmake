# The same sources make the same bytes, whichever folder they are built in:
# the compiler writes the source and build folders' paths (debug information,
# __FILE__) as "." and "build", and the Windows linker writes no time into the
# program file's header (its time stamp is 0, and so its checksum depends on
# the contents alone). The time the packages carry is the last commit's, set
# when cpack runs (cmake/ReproduciblePackage.cmake).
if(NOT MSVC)
  # When two maps match a path the one given last wins: a build folder inside
  # the source folder is "build", not "./build".
  # (Not for the resource compiler, which takes no such option.)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
                      $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>)
endif()
if(WIN32 AND NOT MSVC)
  add_link_options(LINKER:--no-insert-timestamp)
endif()

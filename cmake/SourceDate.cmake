# Writes the time of the commit being built (seconds since 1970, UTC) into OUT, touching the
# file only when that time changes: SOURCE_DATE_EPOCH when set, otherwise the time of the last
# commit of SOURCE_DIR, otherwise (a source archive without git) the modification time of its
# CMakeLists.txt, which the archive keeps.
#   cmake -DSOURCE_DIR=<folder> -DOUT=<file> -P SourceDate.cmake
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR epoch STREQUAL "")
    file(TIMESTAMP ${SOURCE_DIR}/CMakeLists.txt epoch "%s" UTC)
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${epoch}'")
endif()
file(WRITE ${OUT}.new "${epoch}\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)

# Copies the files an installer packs into FOLDER, each named NAME and given the time of the
# commit (from EPOCH_FILE, cmake/SourceDate.cmake): makensis stores every packed file's time,
# and the installed file gets it. Then touches STAMP, which the installer's build depends on.
#   cmake -P StagePacked.cmake <EPOCH_FILE> <FOLDER> <STAMP> NAME=<file>...
file(STRINGS ${CMAKE_ARGV3} epoch LIMIT_COUNT 1)
set(folder ${CMAKE_ARGV4})
file(MAKE_DIRECTORY ${folder})
math(EXPR last "${CMAKE_ARGC} - 1")
set(staged)
foreach(i RANGE 6 ${last})
  if(NOT CMAKE_ARGV${i} MATCHES "^([A-Za-z0-9_]+)=(.+)$")
    message(FATAL_ERROR "not NAME=file: ${CMAKE_ARGV${i}}")
  endif()
  file(COPY_FILE ${CMAKE_MATCH_2} ${folder}/${CMAKE_MATCH_1})
  list(APPEND staged ${folder}/${CMAKE_MATCH_1})
endforeach()
# CMake sets no given time on a file; GNU touch does.
execute_process(COMMAND touch -d @${epoch} ${staged} COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH ${CMAKE_ARGV5})

# Release builds of the Windows programs: a commit gives the same bytes in whatever folder and at
# whatever time it is built, and the shipped binaries carry no debug information, which goes to
# a file beside each (docs/development.md, "Reproducible release builds").

# The build's folders leave no trace: debug information and __FILE__ name the source folder
# /orvane/src and the build folder /orvane/build. The build folder often lies inside the source
# folder, so it comes last: the last map given is tried first.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/orvane/src
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=/orvane/build)
# No time of the link in the PE file header and the export directory: both hold 0.
add_link_options(-Wl,--no-insert-timestamp)

if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "no objcopy of the toolchain (${CMAKE_C_COMPILER}) for the shipped binaries' debug files")
endif()

# A shipped binary: after its link, its debug information and symbols move to <file>.debug
# beside it, and the binary keeps only a debug link (that file's name and CRC) by which a
# debugger finds them. objcopy rewrites the PE header; SOURCE_DATE_EPOCH=0 keeps its time stamp
# at the linker's 0.
function(orvane_shipped_binary target)
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Debug information of ${target} into a file of its own"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY ORVANE_SHIPPED_BINARIES ${target})
endfunction()

# What this build ships: the target orvane_shipped builds it alone, and shipped-files.txt names
# its files (with the debug files beside the binaries), one absolute path a line, for the
# reproducibility check (scripts/check-reproducible.sh). An installer that this build leaves out
# (no makensis) is left out of both.
function(orvane_shipped_files)
  get_property(binaries GLOBAL PROPERTY ORVANE_SHIPPED_BINARIES)
  set(targets ${binaries})
  set(lines)
  foreach(target ${binaries})
    string(APPEND lines "$<TARGET_FILE:${target}>\n$<TARGET_FILE:${target}>.debug\n")
    if(target STREQUAL orvanetcpip)
      string(APPEND lines "$<TARGET_LINKER_FILE:orvanetcpip>\n${ORVANETCPIP_MSVC_LIB}\n")
    endif()
  endforeach()
  if(TARGET orvane_help)
    list(APPEND targets orvane_help)
    string(APPEND lines "${ORVANE_HELP_FILE}\n")
  endif()
  foreach(target server_installer workstation_installer)
    if(TARGET ${target})
      list(APPEND targets ${target})
      get_target_property(file ${target} ORVANE_SETUP_FILE)
      string(APPEND lines "${file}\n")
    endif()
  endforeach()
  add_custom_target(orvane_shipped)
  add_dependencies(orvane_shipped ${targets})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/shipped-files.txt CONTENT "${lines}")
endfunction()

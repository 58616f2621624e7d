# Checks the export table of orvanetcpip.dll and both import libraries:
#   - the library exports exactly one function, by the name ORVANETCPIP, at ordinal 2;
#   - each import library defines the symbol a declaration of the header references
#     (_ORVANETCPIP@36 on 32-bit, ORVANETCPIP on 64-bit) and imports by the name ORVANETCPIP;
#   - orvanetcpip.lib is in the short import format (which Microsoft's linker takes with
#     /SAFESEH), checked with llvm-readobj.
# Run with -DOBJDUMP=... -DREADOBJ=... -DWIN64=ON|OFF -DDLL=... -DIMPLIB_MINGW=...
#          -DIMPLIB_MSVC=... -P check_exports.cmake
function(fail msg)
  message(FATAL_ERROR "${msg}")
endfunction()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("objdump -p failed on ${DLL}")
endif()

string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" m "${out}")
if(NOT CMAKE_MATCH_1 STREQUAL "2")
  fail("ordinal base is '${CMAKE_MATCH_1}', not 2")
endif()
string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)" m "${out}")
if(NOT CMAKE_MATCH_1 MATCHES "^0*1$")
  fail("export address table holds '${CMAKE_MATCH_1}' entries, not 1")
endif()
string(REGEX MATCH "\\[Name Pointer/Ordinal\\] Table[ \t]+([0-9a-fA-F]+)" m "${out}")
if(NOT CMAKE_MATCH_1 MATCHES "^0*1$")
  fail("name table holds '${CMAKE_MATCH_1}' names, not 1")
endif()
# The one entry: ordinal 2 (base 2, index 0) and its name.
if(NOT out MATCHES "\\+base\\[ *2\\]")
  fail("no export at ordinal 2")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n[ \t]*\\[ *0\\] ([^\n]*)\n" m "${out}")
if(NOT CMAKE_MATCH_1 STREQUAL "ORVANETCPIP")
  fail("the exported name is '${CMAKE_MATCH_1}', not ORVANETCPIP")
endif()
string(REGEX MATCHALL "\\+base\\[" entries "${out}")
list(LENGTH entries count)
if(NOT count EQUAL 1)
  fail("${count} exports, not 1")
endif()

if(WIN64)
  set(symbol "ORVANETCPIP")
  set(name_type "name")
else()
  set(symbol "_ORVANETCPIP@36")
  set(name_type "undecorate")  # the import name: the symbol without _ and @36
endif()

# The MinGW archive (long form): its symbols, and the hint/name entry that the loader looks
# up: a 2-byte hint, then the name and its NUL.
execute_process(COMMAND ${OBJDUMP} -t ${IMPLIB_MINGW} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("objdump -t failed on ${IMPLIB_MINGW}")
endif()
if(NOT syms MATCHES " ${symbol}\n" OR NOT syms MATCHES " __imp_${symbol}\n")
  fail("${IMPLIB_MINGW} does not define ${symbol} and __imp_${symbol}")
endif()
execute_process(COMMAND ${OBJDUMP} -s -j .idata$6 ${IMPLIB_MINGW} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
string(REPLACE "\n" ";" lines "${dump}")
set(hex "")
foreach(line ${lines})
  if(line MATCHES "^ [0-9a-f][0-9a-f][0-9a-f][0-9a-f] ")
    string(SUBSTRING "${line}" 6 35 part)
    string(REPLACE " " "" part "${part}")
    string(APPEND hex "${part}")
  endif()
endforeach()
# "ORVANETCPIP" then NUL, right after the hint: no decoration in the imported name.
if(NOT hex MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f]4f5256414e45544350495000")
  fail("${IMPLIB_MINGW} does not import by the name ORVANETCPIP:\n${dump}")
endif()

# The Microsoft linker's library: one short import member naming the DLL, a code import of
# the symbol by name.
execute_process(COMMAND ${READOBJ} ${IMPLIB_MSVC} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("llvm-readobj failed on ${IMPLIB_MSVC}")
endif()
string(REGEX MATCH "File: orvanetcpip.dll\nFormat: COFF-import-file\nType: code\nName type: ([a-z]+)\nSymbol: ([^\n]*)\nSymbol: ([^\n]*)\n" m "${out}")
if(NOT m)
  fail("${IMPLIB_MSVC} holds no short import of orvanetcpip.dll:\n${out}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL name_type OR NOT CMAKE_MATCH_2 STREQUAL "__imp_${symbol}" OR
   NOT CMAKE_MATCH_3 STREQUAL symbol)
  fail("${IMPLIB_MSVC}: name type ${CMAKE_MATCH_1}, symbols ${CMAKE_MATCH_2} ${CMAKE_MATCH_3}; expected ${name_type}, __imp_${symbol} ${symbol}")
endif()
string(REGEX MATCHALL "Format: COFF-import-file" imports "${out}")
list(LENGTH imports count)
if(NOT count EQUAL 1)
  fail("${IMPLIB_MSVC} holds ${count} imports, not 1")
endif()
message(STATUS "one export ORVANETCPIP at ordinal 2; import libraries name ${symbol} -> ORVANETCPIP")

# Compiles every ```c block of a documentation page on its own, as C and as C++, with
# -Wall -Wextra -Werror against the developer kit's headers: the page's examples are what the
# test builds, so the two cannot drift apart.
# Run with -DPAGE=... -DCC=... -DCXX=... -DINCLUDES="dir;dir" -DOUT=folder -DLEAST=n
#          -P compile_doc_examples.cmake
file(READ ${PAGE} text)
# One list element per line; semicolons in the code would split lines, so they are masked.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(blocks 0)
set(inside FALSE)
set(code "")
file(MAKE_DIRECTORY ${OUT})
set(include_flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()
foreach(line IN LISTS lines)
  if(NOT inside AND line STREQUAL "```c")
    set(inside TRUE)
    set(code "")
  elseif(inside AND line STREQUAL "```")
    set(inside FALSE)
    math(EXPR blocks "${blocks} + 1")
    string(REPLACE "<semicolon>" ";" code "${code}")
    set(source ${OUT}/example${blocks}.c)
    file(WRITE ${source} "${code}")
    foreach(language c c++)
      if(language STREQUAL "c")
        set(compiler ${CC})
      else()
        set(compiler ${CXX})
      endif()
      execute_process(
        COMMAND ${compiler} -x ${language} -c -Wall -Wextra -Werror ${include_flags} ${source}
                -o ${OUT}/example${blocks}-${language}.o
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "example ${blocks} of ${PAGE} does not compile as ${language}:\n"
                            "${code}\n${out}")
      endif()
    endforeach()
  elseif(inside)
    string(APPEND code "${line}\n")
  endif()
endforeach()
if(blocks LESS LEAST)
  message(FATAL_ERROR "${PAGE} has ${blocks} C examples, fewer than the ${LEAST} expected")
endif()
message(STATUS "${blocks} examples of ${PAGE} compile as C and as C++")

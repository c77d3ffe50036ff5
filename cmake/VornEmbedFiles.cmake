# Files compiled into a library as a table of (path, text) records. The text is written as byte
# arrays, so that no file content can end a string literal early.
#
# vorn_embed_files(<output .cpp>
#   ROOT <dir> FILES <paths relative to ROOT>...
#   HEADER <header declaring the record type and the function>
#   NAMESPACE <namespace> TYPE <record type> FUNCTION <function>
#   [COMMENT <text>])
#
# adds the build step that writes <output .cpp>, defining
#   std::span<const <TYPE>> <NAMESPACE>::<FUNCTION>()
# over the files in the order given; <TYPE> is an aggregate of two std::string_view members,
# the path and the text. Add the output to the library's sources.
#
# The same file, run with cmake -P and the arguments as -D definitions, writes the source.

if(CMAKE_SCRIPT_MODE_FILE)
  set(body "#include <span>\n#include <string_view>\n\n#include \"${HEADER}\"\n\n")
  string(APPEND body "namespace ${NAMESPACE} {\nnamespace {\n")
  set(table "")
  set(index 0)
  foreach(path IN LISTS FILES)
    file(READ "${ROOT}/${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "constexpr char kFile${index}[] = {${bytes} 0};\n")
    string(APPEND table "        {\"${path}\", std::string_view(kFile${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND body "}  // namespace\n\nstd::span<const ${TYPE}> ${FUNCTION}() {\n")
  if(index EQUAL 0)
    string(APPEND body "    return {};\n")
  else()
    string(APPEND body "    static constexpr ${TYPE} kFiles[] = {\n${table}    };\n")
    string(APPEND body "    return kFiles;\n")
  endif()
  string(APPEND body "}\n\n}  // namespace ${NAMESPACE}\n")
  file(WRITE "${OUT}.tmp" "${body}")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(VORN_EMBED_FILES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(vorn_embed_files out)
  cmake_parse_arguments(arg "" "ROOT;HEADER;NAMESPACE;TYPE;FUNCTION;COMMENT" "FILES" ${ARGN})
  foreach(required ROOT HEADER NAMESPACE TYPE FUNCTION)
    if(NOT arg_${required})
      message(FATAL_ERROR "vorn_embed_files(${out}): ${required} is required")
    endif()
  endforeach()
  if(NOT arg_COMMENT)
    set(arg_COMMENT "Embedding ${arg_FUNCTION}")
  endif()
  list(TRANSFORM arg_FILES PREPEND ${arg_ROOT}/ OUTPUT_VARIABLE inputs)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DROOT=${arg_ROOT} "-DFILES=${arg_FILES}"
            -DHEADER=${arg_HEADER} -DNAMESPACE=${arg_NAMESPACE} -DTYPE=${arg_TYPE}
            -DFUNCTION=${arg_FUNCTION} -P ${VORN_EMBED_FILES_SCRIPT}
    DEPENDS ${inputs} ${VORN_EMBED_FILES_SCRIPT}
    COMMENT "${arg_COMMENT}"
    VERBATIM)
endfunction()

# A header edited while its precompiled header compiles must not leave a header image in the
# compiler cache that a later build with the header's other content picks up. Compiles a small
# precompiled header through the project's compiler launcher, once with the header changed
# during the compile (a compiler prefix edits it), then again with the header as it was, and
# compiles a file that includes the header after the image.
# Invoked by CTest as:
#   cmake -DLAUNCHER=<launcher, ';' as '|'> -DCXX=<compiler> -DWORK_DIR=<dir> -P <this file>

cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" launcher "${LAUNCHER}")
set(root ${WORK_DIR})
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root}/cache)

set(header_text "#pragma once\nstruct Shape { int sides = 3; };\n")
file(WRITE ${root}/shape.hpp "${header_text}")
file(WRITE ${root}/image.hpp "#include \"shape.hpp\"\n")
file(WRITE ${root}/use.cpp "#include \"shape.hpp\"\nint sides() { return Shape{}.sides; }\n")
# Stands in for an editor saving the header while the compiler runs.
file(WRITE ${root}/edit_during_compile.sh
  "#!/bin/sh\necho '// saved during the compile' >> '${root}/shape.hpp'\nexec \"$@\"\n")
file(CHMOD ${root}/edit_during_compile.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# ccache stays away from the shared cache and reads no configuration file.
set(env CCACHE_DIR=${root}/cache CCACHE_CONFIGPATH=${root}/ccache.conf CCACHE_NOHASHDIR=1)
file(WRITE ${root}/ccache.conf "")

function(compile_image prefix)
  file(REMOVE ${root}/image.hpp.gch)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${env} ${prefix} ${launcher} ${CXX} -std=c++20 -x c++-header
            -MD -MF ${root}/image.hpp.gch.d -c ${root}/image.hpp -o ${root}/image.hpp.gch
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the header image did not compile:\n${out}")
  endif()
endfunction()

compile_image(CCACHE_PREFIX=${root}/edit_during_compile.sh)
file(WRITE ${root}/shape.hpp "${header_text}")
compile_image("")
execute_process(
  COMMAND ${CXX} -std=c++20 -Winvalid-pch -Werror -include ${root}/image.hpp -c ${root}/use.cpp
          -o ${root}/use.o
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a file including the header after its image failed:\n${out}")
endif()

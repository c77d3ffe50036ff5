# The embed step keeps every byte of the files it compiles in: quotes, backslashes, comment
# markers, NUL and bytes above 127, an empty file, files in subfolders, in the order given; an
# empty list gives an empty table. Writes the sources with cmake/VornEmbedFiles.cmake, compiles
# them with a program that prints each record in hex, and compares with the files.
# Invoked by CTest as:
#   cmake -DVORN_CMAKE_DIR=<cmake/> -DCXX=<compiler> -DWORK_DIR=<dir> -P <this file>

cmake_minimum_required(VERSION 3.25)

set(root ${WORK_DIR})
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root}/files/sub)

# Bytes no string literal could hold as they are, written from hex so that the test's own text
# stays plain: '"', '\', "*/", a NUL, 0xff, CR LF, and a trailing backslash.
set(tricky_hex "22295c6e2a2f00ff0d0a5c")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" tricky_escaped "${tricky_hex}")
execute_process(COMMAND printf "${tricky_escaped}" OUTPUT_FILE ${root}/files/sub/tricky.bin
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write the fixture")
endif()
file(WRITE ${root}/files/plain.txt "plain text\n")
file(WRITE ${root}/files/empty.txt "")
set(files sub/tricky.bin plain.txt empty.txt)

file(WRITE ${root}/table.hpp [[
#pragma once
#include <span>
#include <string_view>
namespace embed_test {
struct Entry {
    std::string_view path;
    std::string_view text;
};
std::span<const Entry> files();
std::span<const Entry> none();
}
]])
file(WRITE ${root}/main.cpp [[
#include <cstdio>
#include "table.hpp"
int main() {
    for (const auto& entry : embed_test::files()) {
        std::printf("%.*s:", static_cast<int>(entry.path.size()), entry.path.data());
        for (unsigned char c : entry.text) std::printf("%02x", c);
        std::printf("\n");
    }
    std::printf("none:%zu\n", embed_test::none().size());
}
]])

foreach(table files none)
  if(table STREQUAL "files")
    set(listed "${files}")
  else()
    set(listed "")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DOUT=${root}/${table}.cpp -DROOT=${root}/files "-DFILES=${listed}"
            -DHEADER=table.hpp -DNAMESPACE=embed_test -DTYPE=Entry -DFUNCTION=${table}
            -P ${VORN_CMAKE_DIR}/VornEmbedFiles.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the embed step failed for '${table}':\n${out}")
  endif()
endforeach()

execute_process(
  COMMAND ${CXX} -std=c++20 -Wall -Wextra -Werror -I${root} ${root}/main.cpp ${root}/files.cpp
          ${root}/none.cpp -o ${root}/embedded
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the embedded tables did not compile:\n${out}")
endif()
execute_process(COMMAND ${root}/embedded RESULT_VARIABLE status OUTPUT_VARIABLE printed)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the program over the tables failed (${status})")
endif()

set(expected "")
foreach(path IN LISTS files)
  file(READ ${root}/files/${path} hex HEX)
  string(APPEND expected "${path}:${hex}\n")
endforeach()
string(APPEND expected "none:0\n")
if(NOT printed STREQUAL expected)
  message(FATAL_ERROR "the tables differ from the files.\nexpected:\n${expected}\nprinted:\n${printed}")
endif()
file(READ ${root}/files/sub/tricky.bin tricky_read HEX)
if(NOT tricky_read STREQUAL tricky_hex)
  message(FATAL_ERROR "the fixture itself came out as ${tricky_read}")
endif()

# Builds and runs an outside program against one library's archive (VornStandalone.cmake):
#   cmake -DCXX=... -DPKG_CONFIG=... -DCXX_FLAGS=a|b -DLINK_FLAGS=a|b -DINCLUDES=dir|dir
#         -DSOURCE=main.cpp -DARCHIVE=lib.a [-DARCHIVES=dep.a|dep.a] [-DPKG=module|module]
#         [-DLINK=-lname|-lname] -DWORK_DIR=... -P standalone_consumer.cmake
# Lists are separated by '|'. Fails when the program does not compile, when anything in the
# archive (linked whole) or the program is left unresolved, or when the program exits non-zero.

foreach(var CXX CXX_FLAGS LINK_FLAGS INCLUDES SOURCE ARCHIVE WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "standalone_consumer: ${var} is not set")
  endif()
endforeach()
foreach(var CXX_FLAGS LINK_FLAGS INCLUDES ARCHIVES PKG LINK)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()
if(NOT EXISTS ${ARCHIVE})
  message(FATAL_ERROR "standalone_consumer: ${ARCHIVE} is not built")
endif()

set(pkg_cflags "")
set(pkg_libs "")
if(PKG)
  foreach(what cflags libs)
    execute_process(COMMAND ${PKG_CONFIG} --${what} ${PKG}
      OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "pkg-config --${what} ${PKG} failed:\n${err}")
    endif()
    separate_arguments(pkg_${what} UNIX_COMMAND "${out}")
  endforeach()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(include_flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()

function(run_step what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${what} failed (${status}):\n${command}\n${out}${err}")
  endif()
  if(out OR err)
    message(STATUS "${what}:\n${out}${err}")
  endif()
endfunction()

run_step("compile" ${CXX} ${CXX_FLAGS} ${include_flags} ${pkg_cflags} -c ${SOURCE}
         -o ${WORK_DIR}/main.o)
run_step("link" ${CXX} ${LINK_FLAGS} ${WORK_DIR}/main.o -Wl,--whole-archive ${ARCHIVE}
         -Wl,--no-whole-archive ${ARCHIVES} ${pkg_libs} ${LINK}
         -o ${WORK_DIR}/consumer)
run_step("run" ${WORK_DIR}/consumer)

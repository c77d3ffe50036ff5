# vorn_standalone_library(<library>
#   [LIBRARIES <targets>...]   the project's own libraries it links, each standalone itself
#   [PKG <modules>...]         its Debian dependencies, by pkg-config module name
#   [LINK <flags>...])         Debian libraries without a pkg-config module (-lname)
#
# Declares that <library> (a vorn_library) is a general facility that an outside C++ program
# can link with nothing of this build but its public headers, its archive, the archives of
# LIBRARIES and the Debian packages named. Call it after vorn_library(<library>).
#
# What the build shares between its targets to save compile time (the string and vector
# instances, the JSON instances, the networking library's own functions) would otherwise live
# in archives of their own that no outside program knows of: such a library carries those
# objects in its own archive instead. They are the same objects, compiled once, so nothing more
# is compiled. A link that finds two copies extracts the first it needs and never the second,
# which defines nothing the first did not; and every symbol of the two instance objects is
# weak, so the links that read some archives whole (vorn_link_first.sh) take them twice safely.
#
# With tests, <library>_standalone (label <library>) compiles tests/consumer/main.cpp of the
# library's folder as an outside program would: the same compiler, language level, warnings
# and sanitizers as the build, the library's include folder and its header-only interface
# libraries' folders, pkg-config's flags for PKG, and nothing else of the project. The
# library's archive is linked whole, so every object in it must resolve, then the program runs;
# it exits 0 when what it checks holds.

include_guard(GLOBAL)

function(vorn_standalone_library name)
  cmake_parse_arguments(arg "" "" "LIBRARIES;PKG;LINK" ${ARGN})
  set_property(TARGET ${name} PROPERTY VORN_STANDALONE TRUE)
  # The instance objects are added when the library's files are batched
  # (_vorn_batch_sources); the networking library's functions are compiled whatever the
  # batching.
  if(TARGET vorn_asio)
    _vorn_usage_closure(${name} closure)
    if("vorn_asio" IN_LIST closure)
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:vorn_asio>)
    endif()
  endif()

  set(consumer ${CMAKE_CURRENT_SOURCE_DIR}/tests/consumer/main.cpp)
  if(NOT VORN_TESTS OR NOT EXISTS ${consumer})
    return()
  endif()
  find_package(PkgConfig REQUIRED)

  # Headers: the library's own and those its interface brings (the header-only libraries it
  # links publicly), read when the build is generated, once every library is declared.
  set(includes "$<JOIN:$<TARGET_PROPERTY:${name},INTERFACE_INCLUDE_DIRECTORIES>,|>")

  # The build's compiler flags, as a user of its archives would have to give them.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(cxx_flags UNIX_COMMAND
    "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  list(APPEND cxx_flags -std=c++20 -pthread -Wall -Wextra -Wno-missing-field-initializers)
  if(VORN_WERROR)
    list(APPEND cxx_flags -Werror)
  endif()
  set(link_flags -pthread)
  if(VORN_SANITIZE)
    list(APPEND cxx_flags ${vorn_sanitize_flags})
    list(APPEND link_flags ${vorn_sanitize_flags})
  endif()
  if(VORN_HAS_LLD)
    list(APPEND link_flags -fuse-ld=lld -Wl,--error-limit=0)
  endif()

  set(archives "")
  foreach(lib IN LISTS arg_LIBRARIES)
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  foreach(list_name cxx_flags link_flags archives arg_PKG arg_LINK)
    string(REPLACE ";" "|" ${list_name} "${${list_name}}")
  endforeach()
  add_test(NAME ${name}_standalone
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DPKG_CONFIG=${PKG_CONFIG_EXECUTABLE}
            "-DCXX_FLAGS=${cxx_flags}" "-DLINK_FLAGS=${link_flags}" "-DINCLUDES=${includes}"
            -DSOURCE=${consumer} -DARCHIVE=$<TARGET_FILE:${name}> "-DARCHIVES=${archives}"
            "-DPKG=${arg_PKG}" "-DLINK=${arg_LINK}"
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/standalone_consumer
            -P ${CMAKE_SOURCE_DIR}/cmake/tests/standalone_consumer.cmake)
  set_tests_properties(${name}_standalone PROPERTIES LABELS ${name} TIMEOUT 120
    ENVIRONMENT SDL_AUDIODRIVER=dummy)
endfunction()

# Compiler settings shared by every target of the project.

find_program(VORN_CCACHE ccache)
if(VORN_CCACHE)
  # Precompiled headers make every compile uncacheable unless ccache is told to accept the
  # PCH's defines and the compiler's time macros; nothing here reads __DATE__ or __TIME__.
  # Depend mode hashes the headers the compiler actually read, after the compile, and refuses
  # to store a result when one of them changed meanwhile. Hashing them beforehand (the
  # preprocessor mode) let a header edited during a precompiled-header build store a header
  # image of its other content; every later build with that content then took the stale image
  # from the shared cache and failed with "redefinition of" each struct in it.
  set(VORN_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_DEPEND=1
      CCACHE_SLOPPINESS=pch_defines,time_macros ${VORN_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${VORN_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VORN_CCACHE_LAUNCHER})
endif()

# Descriptor structs are filled with designated initializers that leave defaults in place on
# purpose; g++ 12 warns about every such field.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# g++ 12 reports false overlaps inside std::string copies at -O2 (its own headers).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<CONFIG:Release>:-Wno-restrict>)
endif()
if(VORN_WERROR)
  add_compile_options(-Werror)
endif()
# Everything is compiled position-independent, but nothing is a shared library, so no function
# is ever interposed: without this, g++ treats each global function as replaceable and will not
# inline it into its callers in the same file. On the script spawn path that made the optimised
# code a third larger in instruction-cache lines (L1i misses per spawn and despawn 293 -> 197).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<CONFIG:Release>:-fno-semantic-interposition>)
endif()

if(VORN_SANITIZE)
  # The sanitized test build compiles most libraries without optimisation: at -O0 the library
  # objects took a sixth less compile (3,180 -> 2,665 s summed), and most library code runs for
  # a few calls per test. The libraries named here keep -Og because the tests spend their CPU in
  # them, starting engines and worlds and running scripts (the script VM and its bindings, the
  # entity store and world, the shader translator, the renderer): unoptimised they cost more
  # test time than they save in compile (the engine process tests took 1.8 times the CPU).
  # Rechecked on the script bindings (vorn_scripting_*, vorn_systems_scripting): at -O0 their
  # 19 objects compile 67 s less (511 -> 445 s) and the world, scripting and engine process
  # tests take 67 s more CPU (405 -> 472 s), so they stay. The other libraries cost little at
  # -O0: an engine start takes about 1 s more CPU (3.4 against 2.2 s with everything at -Og),
  # and the engine process tests 10-50 s more, against 424 s of compile saved. Most of that
  # second is not in the -O0 libraries' own code. Inline and template functions that a listed
  # library calls out of line (string_view::substr, the entity store's templates) are merged
  # at link time with whichever copy comes first, which was often an unoptimised one (the link
  # launcher below fixes that order); and the sanitizer's symbolizer, which runs in an engine
  # start, sorts a symbol table three times larger.
  # The string, vector and JSON members compiled once for every library (vorn_std_instances,
  # vorn_json_instances) are listed for that reason: every library calls those copies, so at
  # -Og a world suite took a ninth less CPU (SceneDiscoveryInTheWorld 9.4 -> 8.4 s) and an
  # engine start about 7% less, for 4 s more compile.
  # Targets sharing one precompiled header image must be listed together, or the image is
  # refused. Executables and tests keep their own levels.
  set(vorn_optimised_debug_targets luau vorn_luau ecs vorn_ecs_world wgsl vorn_renderer_core
      vorn_systems_scripting vorn_scripting_core vorn_scripting vorn_scripting_codec
      vorn_scripting_entity vorn_scripting_physics vorn_scripting_render vorn_scripting_shell
      vorn_scripting_substrate vorn_scripting_ui vorn_scripting_vfs vorn_scripting_world
      vorn_std_instances vorn_json_instances)
  string(REPLACE ";" "$<SEMICOLON>" vorn_optimised_debug_genex "${vorn_optimised_debug_targets}")
  add_compile_options("$<$<AND:$<CONFIG:Debug>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,STATIC_LIBRARY>>:$<IF:$<IN_LIST:$<TARGET_PROPERTY:NAME>,${vorn_optimised_debug_genex}>,-Og,-O0>>")
  # The linker keeps the first copy it reads of each inline and template function, and it read
  # the unoptimised objects' copies first: the listed libraries then ran unoptimised string_view,
  # container and entity-store code. Their archives are read ahead of every executable's own
  # objects instead: a headless engine start took a tenth less CPU (2.9 -> 2.6 s), the engine
  # process tests a seventh less (205 -> 174 s), and nothing more is compiled.
  set(vorn_link_first_names ${vorn_optimised_debug_targets})
  list(TRANSFORM vorn_link_first_names PREPEND ${CMAKE_STATIC_LIBRARY_PREFIX})
  list(TRANSFORM vorn_link_first_names APPEND ${CMAKE_STATIC_LIBRARY_SUFFIX})
  list(JOIN vorn_link_first_names ":" vorn_link_first_names)
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINKER_LAUNCHER bash ${CMAKE_CURRENT_LIST_DIR}/vorn_link_first.sh
        ${vorn_link_first_names})
  endforeach()
  # glslang is built without RTTI, so the vptr check cannot work across it.
  set(vorn_sanitize_flags -fsanitize=address,undefined -fno-sanitize=vptr
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${vorn_sanitize_flags})
  add_link_options(${vorn_sanitize_flags})
  add_compile_definitions(VORN_SANITIZED=1)
  # A sanitized test executable is about 1 GB, a fifth of it relocations of pointers the loader
  # would apply at every start. Linked at a fixed address, one links in under half the time and
  # starts about 0.2 s sooner, which a thousand test processes feel. Release builds stay PIE.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# Static libraries reference their objects instead of copying them: the copies doubled the
# objects' disk space and write time, and nothing ships a .a outside the build tree.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# lld links the sanitized test executables two to three times faster than GNU ld (vorn-native
# 17 s -> 7 s on one core). GNU ld stays where lld is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VORN_HAS_LLD)
if(VORN_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Threads are used everywhere (logging, async runtime, tests).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# vorn_library(<name>
#   [SOURCES <files>...]         default: every .cpp under src/
#   [PUBLIC_DEPS <targets>...]   linked publicly
#   [PRIVATE_DEPS <targets>...]  linked privately
#   [TEST_DEPS <targets>...]     extra links for the test executable
#   [TEST_SOURCES <files>...]    default: every .cpp under tests/
#   [PCH <headers>...]           private precompiled headers
#   [PCH_FROM <target>]          reuse <target>'s precompiled headers (its compile flags must match)
#   [TEST_PCH <headers>...]      precompiled headers of the test executable, besides GoogleTest's
#   [NO_TESTS])
#
# Declares a static library with its public headers in include/, and one GoogleTest
# executable <name>_tests registered with CTest under the label <name>.
#
# vorn_pkg(<module>...) makes pkg-config modules available as PkgConfig::<module>.

function(vorn_pkg)
  foreach(module IN LISTS ARGN)
    if(NOT TARGET PkgConfig::${module})
      pkg_check_modules(${module} REQUIRED QUIET IMPORTED_TARGET GLOBAL ${module})
    endif()
  endforeach()
endfunction()

function(vorn_library name)
  cmake_parse_arguments(arg "NO_TESTS" "PCH_FROM"
    "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_SOURCES;PCH;TEST_PCH" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT arg_SOURCES)
    file(GLOB_RECURSE arg_SOURCES CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  endif()
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${dir}/include PRIVATE ${dir}/src)
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC_DEPS} PRIVATE ${arg_PRIVATE_DEPS} Threads::Threads)
  if(arg_PCH)
    target_precompile_headers(${name} PRIVATE ${arg_PCH})
  elseif(arg_PCH_FROM)
    target_precompile_headers(${name} REUSE_FROM ${arg_PCH_FROM})
  endif()

  if(VORN_TESTS AND NOT arg_NO_TESTS)
    if(NOT arg_TEST_SOURCES)
      file(GLOB_RECURSE arg_TEST_SOURCES CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
      # An outside program of its own (vorn_standalone_library), never part of the tests.
      list(FILTER arg_TEST_SOURCES EXCLUDE REGEX "/tests/consumer/")
    endif()
    if(arg_TEST_SOURCES)
      vorn_test(${name} SOURCES ${arg_TEST_SOURCES} DEPS ${name} ${arg_TEST_DEPS}
                INCLUDES ${dir}/src ${dir}/tests PCH ${arg_TEST_PCH})
    endif()
  endif()
endfunction()

include(VornTestSuites)
include(VornLinkCheck)
include(VornStandalone)

set(vorn_test_pch_headers <gtest/gtest.h> <gmock/gmock.h>)

# Test code is compiled without optimisation in the sanitized test build: a test object is
# mostly GoogleTest's macros expanded case after case, which the optimiser spent a fifth to a
# third of its compile on, while the tests' running time is spent in the libraries, which keep
# the build's own level. The header image must be built with the same level as its users.
set(vorn_test_compile_options $<$<CONFIG:Debug>:-O0>)
# A test batch allocates 2-6 GB in GCC's collected heap while generating code, and GCC spent a
# tenth of each compile collecting it, every time the heap had doubled. Letting it triple
# first costs about a ninth more peak memory (3.6 -> 4.0 GB for the largest batch) and changes
# no generated code; the heap's size limits are the only thing that option touches.
list(APPEND vorn_test_compile_options $<$<CXX_COMPILER_ID:GNU>:--param=ggc-min-expand=200>)
# Most of a sanitized test object's code is checks on the temporaries GoogleTest's macros make:
# UBSan's null, alignment and pointer-overflow checks on every member access and iterator step,
# and ASan's poisoning of each temporary's stack slot when its scope ends. Without those the
# heaviest test objects compile about 40% faster with 60-65% less code; ASan's remaining checks
# are made by calls rather than inline, which leaves the same checks in a tenth less code.
# Test code keeps ASan's heap, global, stack-overflow and use-after-free checks and UBSan's
# arithmetic, shift, bounds, bool, enum and unreachable checks; the libraries keep every check.
# What test code gives up: a null pointer dereferenced in a test body (or in a library's inline
# function whose copy the test object provides) is reported as ASan's segmentation fault rather
# than by UBSan, a misaligned one not at all, and a reference to a test body's expired temporary
# reads stale stack unreported.
if(VORN_SANITIZE)
  list(APPEND vorn_test_compile_options -fno-sanitize-address-use-after-scope
       -fno-sanitize=null,alignment,returns-nonnull-attribute,pointer-overflow
       $<$<CXX_COMPILER_ID:GNU>:--param=asan-instrumentation-with-call-threshold=0>)
endif()

# vorn_test_pch_target() declares the target whose GoogleTest header image the test executables
# share; call it once, before the first vorn_test. It is an executable, so that its compile flags
# (-fPIE) are the test executables' own: GCC refuses an image built with other flags, and
# -Winvalid-pch with -Werror makes that a build error rather than a silent slow compile.
function(vorn_test_pch_target)
  set(src ${CMAKE_BINARY_DIR}/vorn_test_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "int main() { return 0; }\n")
  endif()
  add_executable(vorn_test_pch ${src})
  target_link_libraries(vorn_test_pch PRIVATE GTest::gmock Threads::Threads)
  target_compile_options(vorn_test_pch PRIVATE ${vorn_test_compile_options})
  target_precompile_headers(vorn_test_pch PRIVATE ${vorn_test_pch_headers})
  set_target_properties(vorn_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                 ${CMAKE_BINARY_DIR}/test_pch)
endfunction()
# The test executables' main: GoogleTest's, except that a run whose every case skipped itself
# says so to CTest (VornTestSuites.cmake). Builds without tests have no GoogleTest.
if(VORN_TESTS)
  add_library(vorn_test_main STATIC ${CMAKE_SOURCE_DIR}/cmake/vorn_test_main.cpp)
  target_link_libraries(vorn_test_main PUBLIC GTest::gmock GTest::gtest)
  target_compile_definitions(vorn_test_main PRIVATE VORN_TEST_SKIP_CODE=${VORN_TEST_SKIP_CODE})
endif()

# The JSON library's value, parser and serializer, compiled once for every target that links the
# library: its batches declare them extern (vorn_json_instances.hpp, _vorn_batch_sources below).
find_package(nlohmann_json QUIET)
if(nlohmann_json_FOUND)
  add_library(vorn_json_instances STATIC ${CMAKE_SOURCE_DIR}/cmake/vorn_json_instances.cpp)
  target_link_libraries(vorn_json_instances PRIVATE nlohmann_json::nlohmann_json)
endif()

# The string members and the common vectors, compiled once for every batched target: its
# batches declare them extern (vorn_std_instances.hpp, _vorn_std_instances below).
add_library(vorn_std_instances STATIC ${CMAKE_SOURCE_DIR}/cmake/vorn_std_instances.cpp)

# _vorn_std_instances(<target> <batch folder> <header variable>): opens <target>'s batches with
# the extern declarations of vorn_std_instances and links the object that defines them.
function(_vorn_std_instances target batch_dir header_var)
  if(target STREQUAL "vorn_std_instances")
    return()
  endif()
  file(RELATIVE_PATH std_header ${batch_dir} ${CMAKE_SOURCE_DIR}/cmake/vorn_std_instances.hpp)
  set(${header_var} "${${header_var}}#include \"${std_header}\"\n" PARENT_SCOPE)
  # A standalone library carries the object in its archive instead (_vorn_batch_sources).
  get_target_property(standalone ${target} VORN_STANDALONE)
  if(NOT standalone)
    target_link_libraries(${target} PRIVATE vorn_std_instances)
  endif()
endfunction()

# The networking library and its HTTP/WebSocket layer are used only through Boost's header target:
# every target linking it now also links vorn_asio, which compiles their own functions once, and
# takes the definitions that make their headers declare those functions instead of defining
# them. The definitions must reach every object that includes the headers, or the objects that
# miss them would carry the functions again.
find_package(Boost 1.74 QUIET)
find_package(OpenSSL QUIET)
if(TARGET Boost::headers AND TARGET OpenSSL::SSL)
  add_library(vorn_asio STATIC ${CMAKE_SOURCE_DIR}/cmake/vorn_asio.cpp)
  target_compile_definitions(vorn_asio PUBLIC BOOST_ASIO_SEPARATE_COMPILATION
                                              BOOST_BEAST_SEPARATE_COMPILATION)
  target_link_libraries(vorn_asio PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES vorn_asio)
endif()

# Macros that change what the GoogleTest headers declare; -D_REENTRANT comes with SDL's flags.
set(vorn_test_pch_macros _REENTRANT)

# The targets whose compile flags reach `target`: the ones it links, then the interface links of
# those, and so on. A static library's private links ($<LINK_ONLY:...>) carry no flags.
function(_vorn_usage_closure target out)
  set(seen "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  while(queue)
    list(POP_FRONT queue item)
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(FILTER interface EXCLUDE REGEX "^\\$<LINK_ONLY:")
      list(APPEND queue ${interface})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# _vorn_usage_flags(<target> <own> <out>): the compile options and definitions that reach
# `target` through its links (_vorn_usage_closure), and its own as well when `own` is true.
function(_vorn_usage_flags target own out)
  _vorn_usage_closure(${target} closure)
  set(flags "")
  macro(_vorn_append_values of)
    foreach(property ${ARGN})
      get_target_property(values ${of} ${property})
      if(values)
        list(APPEND flags ${values})
      endif()
    endforeach()
  endmacro()
  if(own)
    _vorn_append_values(${target} COMPILE_OPTIONS COMPILE_DEFINITIONS)
  endif()
  foreach(dep IN LISTS closure)
    _vorn_append_values(${dep} INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_DEFINITIONS)
  endforeach()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# vorn_share_test_pch(): call once after every target is declared. Test executables that add no
# headers of their own reuse vorn_test_pch's image, unless a library they link defines one of
# vorn_test_pch_macros for them (GCC refuses an image built without it); those build their own.
function(vorn_share_test_pch)
  get_property(users GLOBAL PROPERTY VORN_TEST_PCH_USERS)
  foreach(exe IN LISTS users)
    _vorn_usage_flags(${exe} FALSE flags)
    set(own FALSE)
    foreach(macro IN LISTS vorn_test_pch_macros)
      if(flags MATCHES "(^|;)(-D)?${macro}(=[^;]*)?(;|$)")
        set(own TRUE)
      endif()
    endforeach()
    if(own)
      target_precompile_headers(${exe} PRIVATE ${vorn_test_pch_headers})
    else()
      target_precompile_headers(${exe} REUSE_FROM vorn_test_pch)
    endif()
  endforeach()
endfunction()

# Test files compiled together, VORN_TEST_BATCH_SIZE to an object: most of a test object's
# compile is the same headers parsed and the same inline code generated again, so a batch
# costs little more than one of its files. 1 compiles every file on its own. A build folder
# keeps the sizes it was first configured with; -DVORN_TEST_BATCH_SIZE=... changes them. At 64
# the scripting library's ~80 test files made two objects that parsed and generated the same
# headers' code twice: one object of them all costs about a seventh less than the pair.
set(VORN_TEST_BATCH_SIZE 96 CACHE STRING "Test files compiled together in one object")
# The same for the libraries' own files (and the engine's): a library file spends most of its
# compile on the headers it shares with its neighbours. Files of one library then share a
# translation unit, so a name local to one file (anonymous namespace, static) must not be
# defined again in another file of the same library. Each batch also generates its own copy of
# every inline function and template its files use: at 32 the nine libraries with more than 16
# files compiled in 11% less CPU than at 16 (the others are one batch either way).
set(VORN_LIBRARY_BATCH_SIZE 32 CACHE STRING "Library files compiled together in one object")

# What every batch says about the errors that batching alone causes. Which files share a batch
# moves whenever a target gains a file; scripts/check_batch_names.py compiles each target's
# files as one unit and so finds every such clash at once, whatever the sizes.
string(CONCAT vorn_batch_collision_note
  "// A redefinition, an ambiguous call or a name that resolves to another file's helper,\n"
  "// reported from here, means that two of these files define the same file-local name\n"
  "// (anonymous namespace or static), alias or macro, or that one file's namespace-scope\n"
  "// `using` reaches the files after it: prefix the name with its file's name (or move the\n"
  "// `using` into the functions that need it), or, if renaming is unreasonable, set\n"
  "// SKIP_UNITY_BUILD_INCLUSION on the file to compile it alone. A name or header missing\n"
  "// in a file means it relied on an earlier file of its batch: include what it uses.\n")

# _vorn_batch_sources(<target> <size> <folder> <header>): compiles <target>'s plain .cpp files (no
# source properties of their own, which a batch would drop) <size> to an object, through
# generated files in <folder> of the target's build directory that include them by a path
# relative to that folder, so a batch's text, like a source file's, is the same in every
# checkout and the compiler cache serves it across checkouts. <header> opens every batch.
# Files whose only property is the same set of compile definitions (the test files given the
# tree's paths) are batched among themselves, the batch carrying their definitions.
function(_vorn_batch_sources target size folder header)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batch_dir ${binary_dir}/${folder})
  _vorn_std_instances(${target} ${batch_dir} header)
  # A target whose code may use the JSON library takes its common instances from
  # vorn_json_instances instead of generating them in every batch. A file compiled alone still
  # generates its own copies, which the linker folds.
  set(json_instances FALSE)
  if(TARGET vorn_json_instances AND NOT target STREQUAL "vorn_json_instances")
    _vorn_usage_closure(${target} closure)
    if("nlohmann_json::nlohmann_json" IN_LIST closure)
      set(json_instances TRUE)
      file(RELATIVE_PATH json_header ${batch_dir} ${CMAKE_SOURCE_DIR}/cmake/vorn_json_instances.hpp)
      string(APPEND header "#include \"${json_header}\"\n")
    endif()
  endif()
  set(plain "")
  set(kept "")
  set(groups "")
  foreach(src IN LISTS sources)
    if(src MATCHES "^\\$<" OR NOT src MATCHES "\\.cpp$")
      list(APPEND kept ${src})
      continue()
    endif()
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
    set(other_properties FALSE)
    foreach(property COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                     SKIP_PRECOMPILE_HEADERS SKIP_UNITY_BUILD_INCLUSION GENERATED)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(other_properties TRUE)
      endif()
    endforeach()
    get_source_file_property(definitions ${path} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    if(other_properties)
      list(APPEND kept ${path})
    elseif(definitions)
      # Groups are named by their definitions' text, so files given the same ones meet.
      string(MD5 group "${definitions}")
      if(NOT group IN_LIST groups)
        list(APPEND groups ${group})
        set(group_definitions_${group} "${definitions}")
        set(group_files_${group} "")
      endif()
      list(APPEND group_files_${group} ${path})
    else()
      list(APPEND plain ${path})
    endif()
  endforeach()
  set(batches "")
  set(index 0)
  foreach(group IN ITEMS plain ${groups})
    if(group STREQUAL "plain")
      set(files ${plain})
      set(definitions "")
    else()
      set(files ${group_files_${group}})
      set(definitions "${group_definitions_${group}}")
    endif()
    list(SORT files)
    list(LENGTH files count)
    # As many batches as <size> asks for, split evenly: the longest batch is what a build on few
    # cores waits for at its end, and a short last batch saves none of the others' time.
    math(EXPR parts "(${count} + ${size} - 1) / ${size}")
    set(part 0)
    set(start 0)
    while(start LESS count)
      math(EXPR part "${part} + 1")
      math(EXPR stop "${count} * ${part} / ${parts}")
      math(EXPR last "${stop} - 1")
      if(start EQUAL last)
        list(GET files ${start} lone)
        list(APPEND kept ${lone})
        set(start ${stop})
        continue()
      endif()
      set(text "${header}")
      foreach(i RANGE ${start} ${last})
        list(GET files ${i} path)
        file(RELATIVE_PATH relative ${batch_dir} ${path})
        string(APPEND text "#include \"${relative}\"\n")
      endforeach()
      set(batch ${batch_dir}/${target}_${index}.cpp)
      file(WRITE ${batch}.new "${text}")
      file(COPY_FILE ${batch}.new ${batch} ONLY_IF_DIFFERENT)
      file(REMOVE ${batch}.new)
      list(APPEND batches ${batch})
      if(definitions)
        set_property(SOURCE ${batch} TARGET_DIRECTORY ${target} PROPERTY COMPILE_DEFINITIONS
          "${definitions}")
      endif()
      math(EXPR index "${index} + 1")
      set(start ${stop})
    endwhile()
  endforeach()
  # Batches of an earlier size or file list would otherwise linger and mislead whoever reads them.
  file(GLOB stale ${batch_dir}/${target}_*.cpp)
  if(batches)
    list(REMOVE_ITEM stale ${batches})
  endif()
  foreach(old IN LISTS stale)
    if(old MATCHES "/${target}_[0-9]+\\.cpp$")
      file(REMOVE ${old})
    endif()
  endforeach()
  if(NOT batches)
    return()
  endif()
  # A type in an anonymous namespace is fine in a file of its own, but GCC warns about it in
  # any file that is not the one being compiled.
  set_property(SOURCE ${batches} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
    -Wno-subobject-linkage)
  set_property(TARGET ${target} PROPERTY SOURCES ${batches} ${kept})
  # An outside program links a standalone library's archive (vorn_standalone_library) and
  # nothing of this build, so the archive holds the one copy of what its batches declare
  # extern: the same objects, not compiled again.
  get_target_property(standalone ${target} VORN_STANDALONE)
  if(standalone)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:vorn_std_instances>)
    if(json_instances)
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:vorn_json_instances>)
    endif()
  elseif(json_instances)
    target_link_libraries(${target} PRIVATE vorn_json_instances)
  endif()
endfunction()

# vorn_batch_test_sources(): call once after every target is declared; batches every test
# executable's files.
function(vorn_batch_test_sources)
  if(VORN_TEST_BATCH_SIZE LESS 2)
    return()
  endif()
  get_property(exes GLOBAL PROPERTY VORN_TEST_EXES)
  string(CONCAT header
    "// Generated by vorn_batch_test_sources: test files compiled as one object.\n"
    "${vorn_batch_collision_note}")
  foreach(exe IN LISTS exes)
    _vorn_batch_sources(${exe} ${VORN_TEST_BATCH_SIZE} test_batches "${header}")
  endforeach()
endfunction()

# The static libraries declared in <dir> and the folders below it.
function(_vorn_static_libraries dir out)
  _vorn_collect_targets(${dir} targets)
  set(found "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vorn_batch_library_sources(): call once after every target is declared; batches the files of
# every static library of the tree (the libraries, the engine's areas, the executable's core).
function(vorn_batch_library_sources)
  if(VORN_LIBRARY_BATCH_SIZE LESS 2)
    return()
  endif()
  _vorn_static_libraries(${CMAKE_SOURCE_DIR} libraries)
  string(CONCAT header
    "// Generated by vorn_batch_library_sources: library files compiled as one object.\n"
    "${vorn_batch_collision_note}")
  foreach(library IN LISTS libraries)
    _vorn_batch_sources(${library} ${VORN_LIBRARY_BATCH_SIZE} library_batches "${header}")
  endforeach()
endfunction()

# The standard headers nearly every library file includes. Parsing them was 1.5-2 s of each
# library object under the sanitizers; loading their image takes a tenth of that.
set(vorn_library_pch_headers <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <cstddef>
    <cstdint> <cstring> <deque> <filesystem> <fstream> <functional> <limits> <map> <memory>
    <mutex> <optional> <set> <shared_mutex> <span> <string> <string_view> <thread>
    <unordered_map> <unordered_set> <utility> <variant> <vector>)
# Macros and options that change what those headers declare: a library given one of them
# builds without the shared image (GCC refuses an image built without them).
set(vorn_library_pch_macros _REENTRANT _GNU_SOURCE _FILE_OFFSET_BITS _POSIX_C_SOURCE NDEBUG
    _GLIBCXX_[A-Z_]+)

# vorn_share_library_pch(): call once after vorn_batch_library_sources. Every static library of
# the tree without a header image of its own reuses one image of the standard headers, built
# once by vorn_library_pch with the libraries' common flags: most libraries are one or two
# objects, too few for an image of their own to pay for itself. A library whose own options
# or whose links' flags could change those headers keeps compiling without it.
function(vorn_share_library_pch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT TARGET vorn_library_pch)
    set(src ${CMAKE_BINARY_DIR}/vorn_library_pch.cpp)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "// The target that builds the libraries' shared header image.\n")
    endif()
    add_library(vorn_library_pch STATIC ${src})
    target_precompile_headers(vorn_library_pch PRIVATE ${vorn_library_pch_headers})
  endif()
  if(NOT TARGET vorn_library_pch)
    return()
  endif()
  _vorn_static_libraries(${CMAKE_SOURCE_DIR} libraries)
  string(JOIN "|" macros ${vorn_library_pch_macros})
  # The options every target gets from the top folder are the image's own.
  get_target_property(common vorn_library_pch COMPILE_OPTIONS)
  foreach(library IN LISTS libraries)
    # The image is built at the libraries' common optimisation level; the few libraries kept
    # optimised in the sanitized build (VornCompiler.cmake) would refuse it.
    if(library STREQUAL "vorn_library_pch" OR library IN_LIST vorn_optimised_debug_targets)
      continue()
    endif()
    get_target_property(own ${library} PRECOMPILE_HEADERS)
    get_target_property(reused ${library} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(sources ${library} SOURCES)
    if(own OR reused OR NOT sources MATCHES "\\.cpp(;|$)" OR sources MATCHES "\\.c(;|$)")
      continue()
    endif()
    _vorn_usage_flags(${library} TRUE flags)
    if(common)
      list(REMOVE_ITEM flags ${common})
    endif()
    set(usable TRUE)
    foreach(flag IN LISTS flags)
      # Warning options change nothing in the image; any other option might (-pthread defines
      # _REENTRANT, -O and -f options can change the headers' macros).
      if(flag MATCHES "^-(pthread|O|f|m|std|U)" OR flag MATCHES "^(-D)?(${macros})(=|$)")
        set(usable FALSE)
      endif()
    endforeach()
    if(NOT usable)
      continue()
    endif()
    target_precompile_headers(${library} REUSE_FROM vorn_library_pch)
    # A file given options of its own (one compiled alone for that reason) stays without it.
    get_target_property(sources ${library} SOURCES)
    get_target_property(source_dir ${library} SOURCE_DIR)
    foreach(src IN LISTS sources)
      if(src MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
      foreach(property COMPILE_OPTIONS COMPILE_FLAGS)
        get_source_file_property(values ${path} TARGET_DIRECTORY ${library} ${property})
        if(values)
          string(REPLACE " " ";" values "${values}")
          list(FILTER values EXCLUDE REGEX "^-W")
          if(values)
            set_property(SOURCE ${path} TARGET_DIRECTORY ${library} PROPERTY
              SKIP_PRECOMPILE_HEADERS ON)
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# vorn_test(<label> SOURCES <files>... [DEPS <targets>...] [INCLUDES <dirs>...] [PCH <headers>...])
# One GoogleTest executable <label>_tests, labelled <label> in CTest. PCH adds headers that most
# of its files include to the precompiled GoogleTest headers; a header that uses the tree's paths
# (VORN_SOURCE_DIR and the like) must stay out of it, since only some files are given them.
function(vorn_test label)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;INCLUDES;PCH" ${ARGN})
  set(exe ${label}_tests)
  add_executable(${exe} ${arg_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VORN_TEST_EXES ${exe})
  target_include_directories(${exe} PRIVATE ${arg_INCLUDES})
  target_link_libraries(${exe} PRIVATE ${arg_DEPS} GTest::gmock vorn_test_main Threads::Threads)
  target_compile_options(${exe} PRIVATE ${vorn_test_compile_options})
  # Every test file includes GoogleTest; one image of its headers serves every executable that
  # adds nothing to it (each image is ~110 MB and 7 s of compile under the sanitizers).
  if(arg_PCH)
    target_precompile_headers(${exe} PRIVATE ${vorn_test_pch_headers} ${arg_PCH})
  else()
    # Decided once every target exists: see vorn_share_test_pch.
    set_property(GLOBAL APPEND PROPERTY VORN_TEST_PCH_USERS ${exe})
  endif()
  # The tree's paths differ between checkouts; giving them only to the files that use them
  # lets every other test object come out of the compiler cache in a fresh checkout.
  set(path_pattern "VORN_(SOURCE|BINARY|TEST)_DIR")
  set(path_headers "")
  foreach(src IN LISTS arg_SOURCES)
    get_filename_component(src_dir ${src} ABSOLUTE)
    get_filename_component(src_dir ${src_dir} DIRECTORY)
    file(GLOB local_headers ${src_dir}/*.hpp)
    foreach(header IN LISTS local_headers)
      file(STRINGS ${header} header_uses REGEX ${path_pattern} LIMIT_COUNT 1)
      if(header_uses)
        get_filename_component(header_name ${header} NAME)
        string(REPLACE "." "\\." header_name ${header_name})
        list(APPEND path_headers ${header_name})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES path_headers)
  foreach(header_name IN LISTS path_headers)
    string(APPEND path_pattern "|#include \"${header_name}\"")
  endforeach()
  foreach(src IN LISTS arg_SOURCES)
    get_filename_component(src_path ${src} ABSOLUTE)
    file(STRINGS ${src_path} uses_paths REGEX "${path_pattern}" LIMIT_COUNT 1)
    if(uses_paths)
      set_property(SOURCE ${src_path} TARGET_DIRECTORY ${exe} APPEND PROPERTY COMPILE_DEFINITIONS
        VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORN_BINARY_DIR="${CMAKE_BINARY_DIR}"
        VORN_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
    endif()
  endforeach()
  vorn_gtest_suites(${exe}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    # Every engine world opens an audio device: tests get SDL's device-less driver.
    PROPERTIES LABELS ${label} TIMEOUT 300 ENVIRONMENT SDL_AUDIODRIVER=dummy)
endfunction()

# vorn_fuzz_target(<name> SOURCES <files>... [DEPS <targets>...] [MAX_LEN <bytes>]
#                   [CORPUS <folders>...] [OPTIONS <libFuzzer flags>...])
# A libFuzzer executable over a parser of outside input, declared only where the compiler offers
# -fsanitize=fuzzer (the fuzz preset's clang-19; the other presets' g++ does not). It compiles
# the library sources it is given itself, with coverage instrumentation, so the normal build's
# library stays as it is; the library's include/ and src/ folders are on its path. CORPUS folders
# are relative to the calling CMakeLists.txt (default: fuzz/seeds where it exists). Each target
# is listed in <build>/fuzz_targets.tsv for scripts/fuzz.sh, and the target vorn_fuzz_targets
# builds them all and nothing the targets do not need. Run one by hand as
#   build/fuzz/bin/<name> -max_len=<MAX_LEN> <corpus folders>
function(vorn_fuzz_target name)
  cmake_parse_arguments(arg "" "MAX_LEN" "SOURCES;DEPS;CORPUS;OPTIONS" ${ARGN})
  if(NOT DEFINED VORN_HAS_LIBFUZZER)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
    check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
]] VORN_HAS_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
  endif()
  if(NOT VORN_HAS_LIBFUZZER)
    return()
  endif()
  # Imported targets are seen only in the folder that found them; the fuzz target may be the
  # only user of fmt in its folder.
  if("fmt::fmt" IN_LIST arg_DEPS AND NOT TARGET fmt::fmt)
    find_package(fmt REQUIRED)
  endif()
  if("nlohmann_json::nlohmann_json" IN_LIST arg_DEPS AND NOT TARGET nlohmann_json::nlohmann_json)
    find_package(nlohmann_json REQUIRED)
  endif()
  # One option group: CMake drops an option a target repeats from the directory's, and the
  # sanitized build's own -fno-sanitize=vptr comes before this -fsanitize=undefined.
  set(flags "SHELL:-fsanitize=fuzzer,address,undefined -fno-sanitize=vptr")
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include
                                             ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${flags})
  target_link_options(${name} PRIVATE ${flags})
  target_link_libraries(${name} PRIVATE ${arg_DEPS})

  if(NOT arg_MAX_LEN)
    set(arg_MAX_LEN 65536)
  endif()
  if(NOT arg_CORPUS AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds)
    set(arg_CORPUS fuzz/seeds)
  endif()
  set(corpus "")
  foreach(dir IN LISTS arg_CORPUS)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    list(APPEND corpus ${dir})
  endforeach()
  list(JOIN corpus " " corpus)
  list(JOIN arg_OPTIONS " " options)
  set_property(GLOBAL APPEND_STRING PROPERTY VORN_FUZZ_MANIFEST
    "${name}\t$<TARGET_FILE:${name}>\t${arg_MAX_LEN}\t${corpus}\t${options}\n")
  if(NOT TARGET vorn_fuzz_targets)
    add_custom_target(vorn_fuzz_targets)
    # Written once every folder has declared its targets.
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorn_write_fuzz_manifest)
  endif()
  add_dependencies(vorn_fuzz_targets ${name})
endfunction()

function(vorn_write_fuzz_manifest)
  get_property(manifest GLOBAL PROPERTY VORN_FUZZ_MANIFEST)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.tsv CONTENT "${manifest}")
endfunction()

# Runs the layering check on small throwaway projects, one per case, and fails when a case
# does not end as expected. Invoked by CTest as: cmake -DVORN_CMAKE_DIR=<cmake/> -DWORK_DIR=<dir> -P <this file>
#
# Links are written "from:to to,from:to". Each project has libs/lower, libs/upper and src/engine/world; the case decides the links
# and whether a libs/ source includes an engine header.

cmake_minimum_required(VERSION 3.25)

set(cases
  "clean|upper:lower,world:upper||"
  "library links the engine|upper:lower world,world:lower||upper \\(libs\\) links world \\(src/engine\\)"
  "cycle between libraries|upper:lower,lower:upper||link cycle: [a-z]+ -> [a-z]+ -> [a-z]+"
  "cycle through the engine|world:upper,upper:lower,lower:world||link cycle: .*world"
  "library includes an engine header|upper:lower|upper|libs/upper/upper.cpp includes an engine header")

set(failures "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 links)
  string(REPLACE "," ";" links "${links}")
  list(GET fields 2 includes_engine)
  list(GET fields 3 expected)
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(root ${WORK_DIR}/${id})
  file(REMOVE_RECURSE ${root})

  file(WRITE ${root}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\nproject(layering_fixture LANGUAGES CXX)\n"
    "list(APPEND CMAKE_MODULE_PATH ${VORN_CMAKE_DIR})\ninclude(VornLinkCheck)\n"
    "add_subdirectory(libs/lower)\nadd_subdirectory(libs/upper)\nadd_subdirectory(src/engine/world)\n")
  foreach(target_dir lower:libs/lower upper:libs/upper world:src/engine/world)
    string(REPLACE ":" ";" pair ${target_dir})
    list(GET pair 0 target)
    list(GET pair 1 dir)
    set(body "")
    if(target STREQUAL includes_engine)
      set(body "#include \"vorn_engine/world.hpp\"\n")
    endif()
    file(WRITE ${root}/${dir}/${target}.cpp "${body}int ${target}_value() { return 1; }\n")
    set(cmake_text "add_library(${target} STATIC ${target}.cpp)\n")
    foreach(link IN LISTS links)
      string(REPLACE ":" ";" link_pair ${link})
      list(GET link_pair 0 from)
      list(GET link_pair 1 to)
      if(from STREQUAL target)
        string(REPLACE " " ";" to "${to}")
        list(JOIN to " " to_text)
        string(APPEND cmake_text "target_link_libraries(${target} PRIVATE ${to_text})\n")
      endif()
    endforeach()
    file(WRITE ${root}/${dir}/CMakeLists.txt "${cmake_text}")
  endforeach()
  file(APPEND ${root}/CMakeLists.txt "vorn_check_layering()\n")

  execute_process(COMMAND ${CMAKE_COMMAND} -S ${root} -B ${root}/build -G Ninja
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${name}: refused a sound layering:\n${all}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${name}: passed, expected it to stop")
  elseif(NOT all MATCHES "${expected}")
    list(APPEND failures "${name}: stopped without '${expected}':\n${all}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()

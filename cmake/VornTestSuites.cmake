# One CTest test per GoogleTest suite. A process per test case spent most of the test time
# starting the sanitized executables (a quarter of a second each, and a leak scan at every exit),
# so each suite runs in one process: `ctest -R <Suite>` picks it, and
# `<exe> --gtest_filter=<Suite>.<Case>` runs one case of it.
#
# This file is read twice: by vorn_test at configure time (vorn_gtest_suites), and by CTest
# through the file that vorn_gtest_suites writes, which lists the suites once the executable is
# newer than the last list (vorn_gtest_suites_write).

# CTest reads this file with its own, oldest policies.
cmake_policy(VERSION 3.25)

# Exit status of a test executable whose every selected case skipped itself (vorn_test_main.cpp).
set(VORN_TEST_SKIP_CODE 77)

# Cases that still need a process of their own, as "<executable>" (every case of it),
# "<executable>:<Suite>" (every case of the suite) or "<executable>:<Suite>.<Case>". Those below
# read process-wide state that an earlier case of the same process leaves behind:
# - the engine mode outlives its world: a world created after one launched in play mode starts
#   in edit mode with gameplay paused, so physics never steps;
# - renderer warnings are logged once per process, and the case checks the first one.
set(vorn_gtest_cases_apart
  vorn_ecs_world_tests:PhysicsFrame
  vorn_renderer_core_tests:RendererTest.ObjectsWithoutInstancesAreNamedOnceAsTheCauseOfABlackScreen)

# Suites whose cases each start the engine several times, in the same notation: each case is a
# test of its own, so that a parallel run spreads them over its cores instead of waiting on
# the one process that runs them all.
set(vorn_gtest_cases_spread
  vorn_native_tests:HeadlessProcess
  vorn_native_tests:HostileScriptProcess
  vorn_native_tests:StartProcess)

# vorn_gtest_parse(<listing> <prefix>): the suites in `--gtest_list_tests` output, in order, as
# <prefix>_suites, and each suite's cases as <prefix>_cases_<index>. Suite lines start in the
# first column and end with a '.' (a typed or parameterised suite adds "  # TypeParam = ...");
# case lines are indented (a parameterised case adds "  # GetParam() = ..."); anything else (a
# library's start-up chatter) is ignored.
function(vorn_gtest_parse listing prefix)
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(current "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
      set(current "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)" AND NOT current STREQUAL "")
      # A suite counts once it has a case: an empty header is not a suite.
      list(FIND suites "${current}" index)
      if(index EQUAL -1)
        list(LENGTH suites index)
        list(APPEND suites "${current}")
        set(cases_${index} "")
      endif()
      list(APPEND cases_${index} "${CMAKE_MATCH_1}")
    else()
      set(current "")
    endif()
  endforeach()
  set(${prefix}_suites "${suites}" PARENT_SCOPE)
  list(LENGTH suites count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      set(${prefix}_cases_${index} "${cases_${index}}" PARENT_SCOPE)
    endforeach()
  endif()
endfunction()

# The CTest lines for one test: `name` runs `filter` of `exe`.
function(_vorn_gtest_add_test out name exe filter workdir)
  string(CONCAT text "add_test([==[${name}]==] [==[${exe}]==] [==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==] "
           "SKIP_RETURN_CODE ${VORN_TEST_SKIP_CODE}")
  foreach(item IN LISTS ARGN)
    string(APPEND text " [==[${item}]==]")
  endforeach()
  string(APPEND text ")\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# vorn_gtest_suites_write(<exe> <workdir> <list_file> <properties...>): at test time, list the
# executable's suites and write their add_test lines into list_file: one test per suite, named
# after it, and one per case (<Suite>.<Case>) for the cases kept apart.
function(vorn_gtest_suites_write exe workdir list_file)
  execute_process(COMMAND "${exe}" --gtest_list_tests
    WORKING_DIRECTORY "${workdir}" TIMEOUT 60
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${exe} failed (${status}):\n${listing}${errors}")
  endif()
  get_filename_component(exe_name "${exe}" NAME)
  vorn_gtest_parse("${listing}" listed)
  set(text "")
  set(index 0)
  foreach(suite IN LISTS listed_suites)
    set(apart "")
    set(together "")
    foreach(case IN LISTS listed_cases_${index})
      if(exe_name IN_LIST vorn_gtest_cases_apart OR
         "${exe_name}:${suite}" IN_LIST vorn_gtest_cases_apart OR
         "${exe_name}:${suite}.${case}" IN_LIST vorn_gtest_cases_apart OR
         exe_name IN_LIST vorn_gtest_cases_spread OR
         "${exe_name}:${suite}" IN_LIST vorn_gtest_cases_spread OR
         "${exe_name}:${suite}.${case}" IN_LIST vorn_gtest_cases_spread)
        list(APPEND apart "${case}")
      else()
        list(APPEND together "${case}")
      endif()
    endforeach()
    if(together)
      set(filter "${suite}.*")
      if(apart)
        list(TRANSFORM apart PREPEND "${suite}." OUTPUT_VARIABLE excluded)
        list(JOIN excluded ":" excluded)
        set(filter "${suite}.*-${excluded}")
      endif()
      _vorn_gtest_add_test(lines "${suite}" "${exe}" "${filter}" "${workdir}" ${ARGN})
      string(APPEND text "${lines}")
    endif()
    foreach(case IN LISTS apart)
      _vorn_gtest_add_test(lines "${suite}.${case}" "${exe}" "${suite}.${case}" "${workdir}"
                           ${ARGN})
      string(APPEND text "${lines}")
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE "${list_file}" "${text}")
endfunction()

# vorn_gtest_suites(<exe_target> WORKING_DIRECTORY <dir> PROPERTIES <name value>...)
function(vorn_gtest_suites target)
  cmake_parse_arguments(arg "" "WORKING_DIRECTORY" "PROPERTIES" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(properties "")
  foreach(item IN LISTS arg_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(exe [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${list_file}]==])
if(EXISTS \"\${exe}\")
  if(NOT EXISTS \"\${list_file}\" OR NOT \"\${list_file}\" IS_NEWER_THAN \"\${exe}\" OR
     NOT \"\${list_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT \"\${list_file}\" IS_NEWER_THAN [==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==])
    include([==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==])
    vorn_gtest_suites_write(\"\${exe}\" [==[${arg_WORKING_DIRECTORY}]==] \"\${list_file}\"${properties})
  endif()
  include(\"\${list_file}\")
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

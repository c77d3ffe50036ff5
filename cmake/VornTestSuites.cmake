# One CTest test per GoogleTest suite, and one per handful of short suites. A process per test
# case spent most of the test time starting the sanitized executables (a quarter of a second
# each, and a leak scan at every exit), so each suite runs in one process, and suites that take
# less than a second run together: a short suite's start-up cost as much as its cases. A test
# is named after its suite, or after its suites joined by commas, so `ctest -R <Suite>` picks
# it either way, and `<exe> --gtest_filter=<Suite>.<Case>` runs one case of it.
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

# Short suites share a process in the order the executable lists them, at most this many suites
# and cases to a test: the cases of one test wait for each other on one core, and a crash or a
# leak report stops or blames every suite of its test. CTest pads every line of its report to
# the longest name, hence a limit on the joined name too.
set(vorn_gtest_group_suites 12)
set(vorn_gtest_group_cases 100)
set(vorn_gtest_group_name 120)

# vorn_gtest_kept_costs: the file of kept test times (cmake/test_costs.txt, VornTestCosts.cmake).
# A suite it lists at a second or more keeps a test of its own, so that its time still orders a
# parallel run; any other suite counts as short. Unset or missing: every suite is short.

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

# _vorn_gtest_long_suites(<out>): the suites vorn_gtest_kept_costs lists at a second or more.
function(_vorn_gtest_long_suites out)
  set(long "")
  if(DEFINED vorn_gtest_kept_costs AND EXISTS "${vorn_gtest_kept_costs}")
    file(STRINGS "${vorn_gtest_kept_costs}" rows)
    foreach(row IN LISTS rows)
      # A test of several suites (a comma in its name) or of one case (a dot) names no suite.
      if(row MATCHES "^([A-Za-z_][A-Za-z0-9_/]*) ([0-9]+)(\\.[0-9]+)?$" AND CMAKE_MATCH_2 GREATER 0)
        list(APPEND long "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  set(${out} "${long}" PARENT_SCOPE)
endfunction()

# vorn_gtest_suites_write(<exe> <workdir> <list_file> <properties...>): at test time, list the
# executable's suites and write their add_test lines into list_file: one test per long suite,
# named after it; one per group of short suites, named after them joined by commas; and one
# per case (<Suite>.<Case>) for the cases kept apart.
function(vorn_gtest_suites_write exe workdir list_file)
  execute_process(COMMAND "${exe}" --gtest_list_tests
    WORKING_DIRECTORY "${workdir}" TIMEOUT 60
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${exe} failed (${status}):\n${listing}${errors}")
  endif()
  get_filename_component(exe_name "${exe}" NAME)
  vorn_gtest_parse("${listing}" listed)
  _vorn_gtest_long_suites(long_suites)
  set(text "")
  set(group_text "")
  set(group "")
  set(group_cases 0)
  # The length of the group's joined name: -1 while empty, as the first suite brings no comma.
  set(group_name -1)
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
    math(EXPR index "${index} + 1")
    if(together AND NOT apart AND NOT suite IN_LIST long_suites)
      list(LENGTH together count)
      list(LENGTH group suites)
      math(EXPR cases "${group_cases} + ${count}")
      string(LENGTH "${suite}" name)
      math(EXPR name "${group_name} + 1 + ${name}")
      if(group AND (suites GREATER_EQUAL vorn_gtest_group_suites OR
                    cases GREATER vorn_gtest_group_cases OR name GREATER vorn_gtest_group_name))
        _vorn_gtest_add_group(lines "${group}" "${exe}" "${workdir}" ${ARGN})
        string(APPEND group_text "${lines}")
        set(group "")
        set(cases ${count})
        string(LENGTH "${suite}" name)
      endif()
      list(APPEND group "${suite}")
      set(group_cases ${cases})
      set(group_name ${name})
      continue()
    endif()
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
  endforeach()
  if(group)
    _vorn_gtest_add_group(lines "${group}" "${exe}" "${workdir}" ${ARGN})
    string(APPEND group_text "${lines}")
  endif()
  file(WRITE "${list_file}" "${text}${group_text}")
endfunction()

# The CTest lines for one test that runs every case of `suites` (a list) of `exe`.
function(_vorn_gtest_add_group out suites exe workdir)
  list(JOIN suites "," name)
  list(TRANSFORM suites APPEND ".*")
  list(JOIN suites ":" filter)
  _vorn_gtest_add_test(lines "${name}" "${exe}" "${filter}" "${workdir}" ${ARGN})
  set(${out} "${lines}" PARENT_SCOPE)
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
set(vorn_gtest_kept_costs [==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test_costs.txt]==])
if(EXISTS \"\${exe}\")
  if(NOT EXISTS \"\${list_file}\" OR NOT \"\${list_file}\" IS_NEWER_THAN \"\${exe}\" OR
     NOT \"\${list_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT \"\${list_file}\" IS_NEWER_THAN [==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==] OR
     NOT \"\${list_file}\" IS_NEWER_THAN \"\${vorn_gtest_kept_costs}\")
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

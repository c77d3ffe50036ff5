# Where CTest starts the long tests. With -j N, CTest starts tests in the order of their cost
# (the seconds it has seen each take, kept in Testing/Temporary/CTestCostData.txt), longest
# first. A fresh build directory has no such file, so CTest would start tests in the order they
# were declared and a long test picked up last would keep one core busy long after the others
# finished. cmake/test_costs.txt keeps the times of a full run in the repository; configuring
# writes them into the cost file for every test the file does not already list, so the times a
# build directory measured itself stay as they are.

# Also read by a throwaway script in the test of it, with CMake's oldest policies.
cmake_policy(VERSION 3.25)

# vorn_seed_test_costs(<kept costs> <CTest cost file>)
# <kept costs>: "<test name> <seconds>" a line; lines starting with '#' are comments.
function(vorn_seed_test_costs kept data)
  set(listed "")
  set(text "")
  set(failed "")
  if(EXISTS "${data}")
    # The file's own layout: "<name> <runs> <seconds>" lines, then "---" and the names of the
    # tests that failed last time (CTest starts those first).
    file(STRINGS "${data}" lines)
    set(in_failed FALSE)
    foreach(line IN LISTS lines)
      if(in_failed)
        string(APPEND failed "${line}\n")
      elseif(line STREQUAL "---")
        set(in_failed TRUE)
      elseif(line MATCHES "^([^ ]+) ")
        list(APPEND listed "${CMAKE_MATCH_1}")
        string(APPEND text "${line}\n")
      endif()
    endforeach()
  endif()
  file(STRINGS "${kept}" rows)
  set(added FALSE)
  set(number 0)
  foreach(row IN LISTS rows)
    math(EXPR number "${number} + 1")
    if(row MATCHES "^#" OR row STREQUAL "")
      continue()
    endif()
    if(NOT row MATCHES "^([^ #]+) ([0-9]+(\\.[0-9]+)?)$")
      message(FATAL_ERROR "${kept}:${number}: expected \"<test name> <seconds>\", got \"${row}\"")
    endif()
    if(NOT CMAKE_MATCH_1 IN_LIST listed)
      # One run's worth: the first real run's time already weighs as much as the kept one.
      string(APPEND text "${CMAKE_MATCH_1} 1 ${CMAKE_MATCH_2}\n")
      set(added TRUE)
    endif()
  endforeach()
  if(added)
    file(WRITE "${data}" "${text}---\n${failed}")
  endif()
endfunction()

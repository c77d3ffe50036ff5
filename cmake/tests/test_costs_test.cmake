# The kept test times seed CTest's cost file: a parallel run of a throwaway test list starts
# the tests longest first, a time the build directory measured itself stays, the names of the
# tests that failed last time stay, and a malformed kept line stops the configure naming it.
# Invoked by CTest as:
#   cmake -DVORN_CMAKE_DIR=<cmake/> -DWORK_DIR=<dir> -P <this file>

cmake_minimum_required(VERSION 3.25)
include(${VORN_CMAKE_DIR}/VornTestCosts.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")

# Declared shortest first, so that only the costs can put them in the expected order.
file(WRITE ${WORK_DIR}/CTestTestfile.cmake "")
foreach(name IN ITEMS unknown quick middle slow)
  file(APPEND ${WORK_DIR}/CTestTestfile.cmake "add_test(${name} [==[${CMAKE_COMMAND}]==] -E true)\n")
endforeach()
file(WRITE ${WORK_DIR}/costs.txt
  "# comment line\n\nslow 3.0\nmiddle 2\nquick 9.5\n")
# This directory timed "quick" itself: that time wins over the kept one.
set(data ${WORK_DIR}/Testing/Temporary/CTestCostData.txt)
file(WRITE ${data} "quick 3 0.1\n---\nlast_failure\n")
vorn_seed_test_costs(${WORK_DIR}/costs.txt ${data})
file(READ ${data} seeded)
if(NOT seeded STREQUAL "quick 3 0.1\nslow 1 3.0\nmiddle 1 2\n---\nlast_failure\n")
  list(APPEND failures "seeded cost file:\n${seeded}")
endif()

get_filename_component(cmake_bin ${CMAKE_COMMAND} DIRECTORY)
execute_process(COMMAND ${cmake_bin}/ctest -j 2 WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "Start +[0-9]+: [a-z_]+" started "${out}")
list(TRANSFORM started REPLACE "Start +[0-9]+: " "")
if(NOT status EQUAL 0 OR NOT started STREQUAL "slow;middle;quick;unknown")
  list(APPEND failures "start order ${started} (status ${status}):\n${out}${err}")
endif()

# A kept file in a layout it does not know fails with the file and line.
file(WRITE ${WORK_DIR}/bad_costs.txt "# comment\nslow 3.0\nmiddle two\n")
file(WRITE ${WORK_DIR}/bad.cmake
  "include(${VORN_CMAKE_DIR}/VornTestCosts.cmake)\n"
  "vorn_seed_test_costs(${WORK_DIR}/bad_costs.txt ${WORK_DIR}/bad_data.txt)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK_DIR}/bad.cmake
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " err_words "${err}")
if(status EQUAL 0 OR NOT err_words MATCHES "bad_costs.txt:3: expected" OR
   NOT err_words MATCHES "got \"middle two\"" OR EXISTS ${WORK_DIR}/bad_data.txt)
  list(APPEND failures "a malformed kept line: status ${status}, ${err}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()

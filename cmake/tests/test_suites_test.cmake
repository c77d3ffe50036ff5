# The CTest lines written for a GoogleTest executable: one test per suite, the cases kept apart
# as tests of their own, nothing for a header without cases, and a clear failure when the
# listing fails. A shell script stands in for the executable. Invoked by CTest as:
#   cmake -DVORN_CMAKE_DIR=<cmake/> -DWORK_DIR=<dir> -P <this file>

cmake_minimum_required(VERSION 3.25)
include(${VORN_CMAKE_DIR}/VornTestSuites.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(exe ${WORK_DIR}/fake_tests)
file(WRITE ${exe} [=[#!/bin/sh
echo "[INFO] a library's start-up line."
echo "Alpha."
echo "  One"
echo "  Two"
echo "Typed/0.  # TypeParam = int"
echo "  Works"
echo "Param/Suite."
echo "  Case/0  # GetParam() = 1"
echo "  Case/1  # GetParam() = 2"
echo "Empty."
echo "Apart."
echo "  A"
echo "  B"
]=])
file(CHMOD ${exe} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(failures "")
# Each case: the entries kept apart, then "name=filter" for every test expected, in order.
set(cases
  "by suite|fake_tests:Apart.B|Alpha=Alpha.*,Typed/0=Typed/0.*,Param/Suite=Param/Suite.*,Apart=Apart.*-Apart.B,Apart.B=Apart.B"
  "a suite apart|other_tests,fake_tests:Alpha|Alpha.One=Alpha.One,Alpha.Two=Alpha.Two,Typed/0=Typed/0.*,Param/Suite=Param/Suite.*,Apart=Apart.*"
  "an executable apart|fake_tests|Alpha.One=Alpha.One,Alpha.Two=Alpha.Two,Typed/0.Works=Typed/0.Works,Param/Suite.Case/0=Param/Suite.Case/0,Param/Suite.Case/1=Param/Suite.Case/1,Apart.A=Apart.A,Apart.B=Apart.B")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 apart)
  list(GET fields 2 expected)
  string(REPLACE "," ";" vorn_gtest_cases_apart "${apart}")
  vorn_gtest_suites_write(${exe} ${WORK_DIR} ${WORK_DIR}/list.cmake LABELS fake TIMEOUT 30)
  file(STRINGS ${WORK_DIR}/list.cmake added REGEX "^add_test")
  set(seen "")
  foreach(line IN LISTS added)
    if(line MATCHES "^add_test\\(\\[==\\[([^]]*)\\]==\\] \\[==\\[[^]]*\\]==\\] \\[==\\[--gtest_filter=([^]]*)\\]==\\]\\)$")
      list(APPEND seen "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
    else()
      list(APPEND seen "unreadable: ${line}")
    endif()
  endforeach()
  string(REPLACE "," ";" expected "${expected}")
  if(NOT seen STREQUAL expected)
    list(APPEND failures "${name}: expected ${expected}\n  got ${seen}")
  endif()
  file(STRINGS ${WORK_DIR}/list.cmake properties REGEX "^set_tests_properties")
  foreach(line IN LISTS properties)
    if(NOT line MATCHES "SKIP_RETURN_CODE 77 \\[==\\[LABELS\\]==\\] \\[==\\[fake\\]==\\] \\[==\\[TIMEOUT\\]==\\] \\[==\\[30\\]==\\]\\)$")
      list(APPEND failures "${name}: properties not passed on: ${line}")
    endif()
  endforeach()
endforeach()

# A suite spread over its cases is listed as one kept apart is.
set(vorn_gtest_cases_apart "")
set(vorn_gtest_cases_spread other_tests:Alpha fake_tests:Apart)
vorn_gtest_suites_write(${exe} ${WORK_DIR} ${WORK_DIR}/list.cmake LABELS fake TIMEOUT 30)
file(STRINGS ${WORK_DIR}/list.cmake added REGEX "^add_test")
list(TRANSFORM added REPLACE "^add_test\\(\\[==\\[([^]]*)\\]==\\].*$" "\\1")
if(NOT added STREQUAL "Alpha;Typed/0;Param/Suite;Apart.A;Apart.B")
  list(APPEND failures "a suite spread over its cases: got ${added}")
endif()

# A listing that fails stops CTest with the executable's own words.
file(WRITE ${WORK_DIR}/broken_tests "#!/bin/sh\necho 'cannot start: missing driver' >&2\nexit 3\n")
file(CHMOD ${WORK_DIR}/broken_tests PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${WORK_DIR}/broken.cmake
  "include(${VORN_CMAKE_DIR}/VornTestSuites.cmake)\n"
  "vorn_gtest_suites_write(${WORK_DIR}/broken_tests ${WORK_DIR} ${WORK_DIR}/broken_list.cmake)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK_DIR}/broken.cmake
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
# CMake wraps the message by its length, so any white space may stand between the words.
if(status EQUAL 0 OR NOT err MATCHES "listing the tests of[ \n]+[^ ]*broken_tests[ \n]+failed[ \n]+\\(3\\)" OR
   NOT err MATCHES "cannot start: missing driver")
  list(APPEND failures "a failing listing: status ${status}, ${err}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()

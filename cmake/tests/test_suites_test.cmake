# The CTest lines written for a GoogleTest executable: one test per long suite, short suites
# together up to a limit, the cases kept apart as tests of their own, nothing for a header
# without cases, and a clear failure when the listing fails. A shell script stands in for the
# executable. Invoked by CTest as:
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

# The suites above all take long enough for a test of their own here; the groups are below.
file(WRITE ${WORK_DIR}/kept.txt "# seconds\nAlpha 2.0\nTyped/0 1.5\nParam/Suite 1.0\nApart 3.1\n")
set(vorn_gtest_kept_costs ${WORK_DIR}/kept.txt)

# written_tests(<out>): write the fake executable's list with the settings in scope and read
# back "name=filter" for each test it declares.
macro(written_tests out)
  vorn_gtest_suites_write(${exe} ${WORK_DIR} ${WORK_DIR}/list.cmake LABELS fake TIMEOUT 30)
  file(STRINGS ${WORK_DIR}/list.cmake added REGEX "^add_test")
  set(${out} "")
  foreach(line IN LISTS added)
    if(line MATCHES "^add_test\\(\\[==\\[([^]]*)\\]==\\] \\[==\\[[^]]*\\]==\\] \\[==\\[--gtest_filter=([^]]*)\\]==\\]\\)$")
      list(APPEND ${out} "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
    else()
      list(APPEND ${out} "unreadable: ${line}")
    endif()
  endforeach()
endmacro()

# check_properties_passed_on(<case>): every test of the last written list carries the
# properties written_tests passed.
macro(check_properties_passed_on case)
  file(STRINGS ${WORK_DIR}/list.cmake properties REGEX "^set_tests_properties")
  foreach(line IN LISTS properties)
    if(NOT line MATCHES "SKIP_RETURN_CODE 77 \\[==\\[LABELS\\]==\\] \\[==\\[fake\\]==\\] \\[==\\[TIMEOUT\\]==\\] \\[==\\[30\\]==\\]\\)$")
      list(APPEND failures "${case}: properties not passed on: ${line}")
    endif()
  endforeach()
endmacro()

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
  written_tests(seen)
  string(REPLACE "," ";" expected "${expected}")
  if(NOT seen STREQUAL expected)
    list(APPEND failures "${name}: expected ${expected}\n  got ${seen}")
  endif()
  check_properties_passed_on("${name}")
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

# Short suites share a test, in the order listed, up to the suite and case limits; a long suite,
# one with a case kept apart, and one spread stay as they were. Neither a group's name nor a
# case's in the kept times makes a suite long.
set(exe ${WORK_DIR}/short_tests)
file(WRITE ${exe} [=[#!/bin/sh
echo "S1."
echo "  A"
echo "  B"
echo "Long."
echo "  A"
echo "S2."
echo "  A"
echo "Apart."
echo "  A"
echo "  B"
echo "S3."
echo "  A"
echo "  B"
echo "Spread."
echo "  A"
echo "S4/Typed."
echo "  A"
]=])
file(CHMOD ${exe} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${WORK_DIR}/short_kept.txt "Long 1.0\nS1,S2 4.0\nS3.A 2.0\nS2 0.9\n")
set(vorn_gtest_cases_apart short_tests:Apart.B)
set(vorn_gtest_cases_spread short_tests:Spread)
set(alone "Long=Long.*,Apart=Apart.*-Apart.B,Apart.B=Apart.B,Spread.A=Spread.A")
# Each case: kept times file, suite, case and name limits, then "name=filter" for the groups.
set(cases
  "one group|short_kept.txt|12|100|120|S1,S2,S3,S4/Typed=S1.*:S2.*:S3.*:S4/Typed.*"
  "the suite limit|short_kept.txt|2|100|120|S1,S2=S1.*:S2.*,S3,S4/Typed=S3.*:S4/Typed.*"
  "the case limit|short_kept.txt|12|3|120|S1,S2=S1.*:S2.*,S3,S4/Typed=S3.*:S4/Typed.*"
  "a suite over the case limit|short_kept.txt|12|1|120|S1=S1.*,S2=S2.*,S3=S3.*,S4/Typed=S4/Typed.*"
  "the name limit|short_kept.txt|12|100|8|S1,S2,S3=S1.*:S2.*:S3.*,S4/Typed=S4/Typed.*"
  "a suite over the name limit|short_kept.txt|12|100|1|S1=S1.*,S2=S2.*,S3=S3.*,S4/Typed=S4/Typed.*"
  "no kept times|missing.txt|12|100|120|-Apart=Apart.*-Apart.B,Apart.B=Apart.B,Spread.A=Spread.A,S1,Long,S2,S3,S4/Typed=S1.*:Long.*:S2.*:S3.*:S4/Typed.*")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 kept)
  list(GET fields 2 vorn_gtest_group_suites)
  list(GET fields 3 vorn_gtest_group_cases)
  list(GET fields 4 vorn_gtest_group_name)
  list(GET fields 5 expected)
  set(vorn_gtest_kept_costs ${WORK_DIR}/${kept})
  if(expected MATCHES "^-(.*)$")
    set(expected "${CMAKE_MATCH_1}")
  else()
    set(expected "${alone},${expected}")
  endif()
  written_tests(seen)
  string(REPLACE "," ";" expected "${expected}")
  # The names of a group are one comma-joined name each.
  string(REPLACE ";" "," seen_text "${seen}")
  string(REPLACE ";" "," expected_text "${expected}")
  if(NOT seen_text STREQUAL expected_text)
    list(APPEND failures "short suites, ${name}: expected ${expected_text}\n  got ${seen_text}")
  endif()
  check_properties_passed_on("short suites, ${name}")
endforeach()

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

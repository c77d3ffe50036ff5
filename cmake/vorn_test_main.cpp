// The test executables' main. CTest runs one process per suite, so "skipped" can only be told
// apart from "passed" by the exit status: every selected case skipping itself exits with
// VORN_TEST_SKIP_CODE; a failure still wins.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (status == 0 && unit.test_to_run_count() > 0 &&
        unit.skipped_test_count() == unit.test_to_run_count())
        return VORN_TEST_SKIP_CODE;
    return status;
}

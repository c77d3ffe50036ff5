#pragma once
// A category table shaped like the built-in one, installed for the tests that need it.

#include <gtest/gtest.h>

#include "vorn_vfs/asset_categories.hpp"

namespace vorn::vfs::testing {

// The rows every category test assumes: suffixes, aliases, containers and primaries.
std::vector<AssetCategory> test_categories();

class WithCategories : public ::testing::Test {
  protected:
    // Out of line: each test class's vtable names them, so inline bodies would be compiled
    // again in every file that uses the fixture.
    void SetUp() override;
    void TearDown() override;
};

}  // namespace vorn::vfs::testing

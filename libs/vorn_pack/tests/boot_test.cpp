/*
 * Checks the search of a data folder for a pack sealed to a known key, and the JSON that describes
 * the engine's pack support. Each folder test writes packs under chosen names into a directory of
 * its own, named after the process and the test, and asks find_pack_for_keys which one it picks.
 */
#include <gtest/gtest.h>

#include "pack_fixture.hpp"
#include "vorn_pack/boot.hpp"
#include "vorn_pack/keys.hpp"

namespace vorn::pack::testing {
namespace {

class DataFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vorn_pack_data_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void put(const std::string& name, const Bytes& bytes) {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    Bytes pack_for(const KeyPair& key) { return sealed_parts(key).bytes(); }
    std::optional<std::string> found(const KeyPair& key) {
        std::vector<std::string> ids = {key_id_of(key.public_key)};
        auto path = find_pack_for_keys(dir_.string(), ids);
        if (!path) return std::nullopt;
        return std::filesystem::path(*path).filename().string();
    }

    std::filesystem::path dir_;
};

TEST_F(DataFolder, BindsTheFirstPackSealedToOurKey) {
    KeyPair ours, theirs;
    put("a_theirs.vpack", pack_for(theirs));
    // The magic is right but the rest is no header, so the search must step over a pack it cannot
    // parse.
    put("b_broken.vpack", to_bytes("VPK1garbage"));
    put("c_ours.VPACK", pack_for(ours));
    put("d_ours.vpack", pack_for(ours));
    put("e_ours.zip", pack_for(ours));
    // Both c and d are sealed to this key: the earlier name wins, and an upper-case extension
    // counts.
    EXPECT_EQ(found(ours), "c_ours.VPACK");
    EXPECT_EQ(found(theirs), "a_theirs.vpack");
    EXPECT_EQ(found(KeyPair{}), std::nullopt);
}

TEST_F(DataFolder, MissingFolderHasNoPack) {
    EXPECT_EQ(find_pack_for_keys((dir_ / "nope").string(), {}), std::nullopt);
}

TEST(PackInfo, NamesTheKeyInForce) {
    // The key id comes from the engine, so the text holds for whichever key is in force.
    EXPECT_EQ(pack_info_json("0.1.0"), R"({"formatVersions":[1],"keyIds":[")" +
                                           engine_key_ids().at(0) +
                                           R"("],"engineVersion":"0.1.0","canExport":true})");
}

}  // namespace
}  // namespace vorn::pack::testing

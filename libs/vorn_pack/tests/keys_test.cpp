/*
 * Checks how a secret key is read from hex text and which key the process uses for packs.
 * configure_dev_key sets process-wide state that dev_secret_key, dev_public_key and engine_key_ids
 * then report: the environment variable wins over the key file in the given root, and the build
 * key applies when neither is there. The fixture resets that state around each test because it
 * outlives them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "pack_fixture.hpp"
#include "vorn_pack/keys.hpp"

namespace vorn::pack::testing {
namespace {

const std::string kHex = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";

TEST(DecodeKeyHex, TrimsAndAcceptsEitherCase) {
    struct Case {
        std::string text;
        bool ok;
    };
    std::string upper = kHex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // White space is trimmed at the ends only. The last case still has 64 characters (32 + 1 +
    // 31), so it is the inner space that must be refused, not the length.
    const Case cases[] = {
        {kHex, true},        {"  " + kHex + "\n", true},
        {upper, true},       {kHex.substr(1), false},
        {kHex + "0", false}, {kHex.substr(0, 63) + "g", false},
        {"", false},         {kHex.substr(0, 32) + " " + kHex.substr(33), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_key_hex(c.text).ok(), c.ok) << c.text;
    auto key = decode_key_hex(kHex).value();
    // The first two digits land in byte 0 and the last two in byte 31, so the order is not
    // reversed.
    EXPECT_EQ(key[0], 0x77);
    EXPECT_EQ(key[31], 0x2a);
    EXPECT_EQ(decode_key_hex(upper).value(), key);
}

TEST(HexDigitValue, OnlyHexDigits) {
    EXPECT_EQ(hex_digit_value('7').value, 7);
    EXPECT_EQ(hex_digit_value('F').value, 15);
    EXPECT_EQ(hex_digit_value('a').value, 10);
    // Zero is a legal digit value, so callers must look at valid before they use value.
    EXPECT_FALSE(hex_digit_value('g').valid);
    EXPECT_FALSE(hex_digit_value(' ').valid);
}

// Each case starts from the build key and leaves it in force again.
class DevKey : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("VORN_PACK_KEY");
        // Without a root there is no key file to read, and the variable was just unset, so this
        // selects the build key.
        ASSERT_TRUE(configure_dev_key(std::nullopt).ok());
        build_id_ = engine_key_ids().at(0);
        root_ = std::filesystem::temp_directory_path() /
                ("vorn_pack_keys_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
    }
    // The variable has to go before the reset, or configure_dev_key would read it again and leave
    // the test's key in force.
    void TearDown() override {
        ::unsetenv("VORN_PACK_KEY");
        (void)configure_dev_key(std::nullopt);
        std::filesystem::remove_all(root_);
    }
    // The temporary stream closes at the end of the statement, so the text is on file before
    // configure_dev_key looks for it.
    void write_key_file(const std::string& text) { std::ofstream(root_ / "pack.key") << text; }

    std::string build_id_;
    std::filesystem::path root_;
};

TEST_F(DevKey, BuildKeyIsInForceByDefault) {
    EXPECT_EQ(build_id_, key_id_of(dev_public_key()));
    EXPECT_EQ(dev_public_key(), x25519_public_key(dev_secret_key()));
    EXPECT_EQ(build_id_.size(), 16u);
}

TEST_F(DevKey, EnvironmentThenKeyFile) {
    KeyPair env_key, file_key;
    // Writes the high half of each byte first: 0x2a becomes 2, then a.
    auto hex = [](const Key32& k) {
        std::string s;
        for (auto b : k)
            s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
        return s;
    };
    write_key_file(hex(file_key.secret) + "\n");
    ASSERT_TRUE(configure_dev_key(root_.string()).ok());
    EXPECT_EQ(dev_secret_key(), file_key.secret);

    ::setenv("VORN_PACK_KEY", hex(env_key.secret).c_str(), 1);
    // The key file is still there, so this shows the variable taking precedence.
    ASSERT_TRUE(configure_dev_key(root_.string()).ok());
    EXPECT_EQ(dev_secret_key(), env_key.secret);
    // The list holds one id: a configured key replaces the former one and is not added beside it.
    EXPECT_EQ(engine_key_ids(), std::vector<std::string>{key_id_of(env_key.public_key)});
}

TEST_F(DevKey, ABadKeyIsAnErrorAndChangesNothing) {
    write_key_file("not a key");
    auto r = configure_dev_key(root_.string());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("pack.key is not usable"), std::string::npos) << r.error();
    EXPECT_EQ(engine_key_ids().at(0), build_id_);

    ::setenv("VORN_PACK_KEY", "abc", 1);
    // No root is passed, so the bad file plays no part and the fault must come from the variable.
    r = configure_dev_key(std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "pack key from the environment variable VORN_PACK_KEY is not usable: "
              "expected 64 hex digits, got 3 characters");
    EXPECT_EQ(engine_key_ids().at(0), build_id_);
}

TEST_F(DevKey, PacksSealedToTheKeyInForceOpen) {
    PackContents contents;
    contents.source = PondrakeSource{"c1"};
    contents.blobs = {to_bytes("x")};
    Bytes packed = seal_pack(contents, dev_public_key()).value();
    auto opened = open_bytes(packed, dev_secret_key());
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    // The id the writer puts in the header must equal the engine's own id, as that is how a pack
    // is matched to a key.
    EXPECT_EQ(opened->pack->header().key_id, engine_key_ids().at(0));
}

}  // namespace
}  // namespace vorn::pack::testing

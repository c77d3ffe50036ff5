/*
 * Checks how parse_meta_yaml turns a small YAML mapping with guid, checksum and the optional
 * version and source into a record or an error. A table of texts runs through one parameterised
 * test, which compares the error kind and, where one is given, the exact message. Two separate
 * tests cover the normal form of accepted values and the start of the message for a malformed
 * guid.
 */
#include "vorn_persistence_core/meta.hpp"

#include <gtest/gtest.h>

namespace vorn::persistence {
namespace {

const std::string kMetaGuid = "7a5e1f90-d34b-4c28-a107-b69c4f5523e8";
// The upper_case_checksum case puts E in front of substr(1), so its text keeps the full length and
// differs from this one only in the case of the first digit.
const std::string kMetaSha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct MetaCase {
    std::string name;
    std::string text;
    // With nullopt the text has to parse; otherwise this is the kind the error must have.
    std::optional<MetaError::Kind> error;
    // An empty string means that only the kind is compared.
    std::string message;  // exact display text when given
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MetaCase.
void PrintTo(const MetaCase& c, std::ostream* os) {
    *os << c.name;
}

class MetaRead : public ::testing::TestWithParam<MetaCase> {};
TEST_P(MetaRead, ReportsTheFirstFault) {
    const auto& c = GetParam();
    auto r = parse_meta_yaml(c.text);
    if (!c.error) {
        ASSERT_TRUE(r.ok()) << r.error().message();
        return;
    }
    // Fatal, because error() is read right after it and needs a failed result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, *c.error) << r.error().message();
    if (!c.message.empty()) {
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// Texts with several faults pin the order of the checks: with an empty guid and no checksum, guid
// is the field reported, and an empty value counts as missing. The lambda turns each name into
// part of the test name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetaRead,
    ::testing::Values(
        MetaCase{"as_written", "guid: \"" + kMetaGuid + "\"\nchecksum: \"" + kMetaSha + "\"\n",
                 std::nullopt, ""},
        MetaCase{"extra_key", "guid: " + kMetaGuid + "\nchecksum: " + kMetaSha + "\nowner: me\n",
                 std::nullopt, ""},
        MetaCase{"empty_guid_and_no_checksum", "guid: \"\"\n", MetaError::Kind::MissingField,
                 "meta missing required field: guid"},
        MetaCase{"no_checksum", "guid: " + kMetaGuid + "\n", MetaError::Kind::MissingField,
                 "meta missing required field: checksum"},
        MetaCase{"malformed_guid", "guid: not-a-guid\nchecksum: " + kMetaSha + "\n",
                 MetaError::Kind::InvalidField, ""},
        MetaCase{"upper_case_checksum",
                 "guid: " + kMetaGuid + "\nchecksum: E" + kMetaSha.substr(1) + "\n",
                 MetaError::Kind::InvalidField,
                 "meta field checksum has invalid value: invalid SHA-256 hex: non-lowercase-hex "
                 "character: 'E'"},
        MetaCase{"bad_version",
                 "guid: " + kMetaGuid + "\nchecksum: " + kMetaSha + "\nversion: 123\n",
                 MetaError::Kind::InvalidField,
                 "meta field version has invalid value: invalid ULID: expected 26 chars, got 3"},
        MetaCase{"list_for_guid", "guid: [1, 2]\nchecksum: " + kMetaSha + "\n",
                 MetaError::Kind::Syntax, ""},
        MetaCase{"key_twice",
                 "guid: " + kMetaGuid + "\nguid: " + kMetaGuid + "\nchecksum: " + kMetaSha + "\n",
                 MetaError::Kind::Syntax, ""},
        MetaCase{"empty_text", "", MetaError::Kind::Syntax, ""},
        MetaCase{"two_documents", "guid: a\n---\nguid: b\n", MetaError::Kind::Syntax, ""},
        MetaCase{"not_a_mapping", "- a\n- b\n", MetaError::Kind::Syntax, ""},
        MetaCase{"null_guid", "guid: ~\nchecksum: " + kMetaSha + "\n", MetaError::Kind::Syntax,
                 "meta YAML syntax: invalid type for `guid`: null, expected a string"},
        MetaCase{"broken_yaml", "guid: [unclosed\n", MetaError::Kind::Syntax, ""}),
    [](const auto& info) { return info.param.name; });

// The quotes around the braced guid matter, since YAML would read a bare { as the start of a
// mapping. A null source counts as absent, whereas null_guid in the table shows that a null in a
// required field is a syntax error.
TEST(MetaRead, CanonicalisesAndCarriesOptionalFields) {
    std::string upper = "7A5E1F90-D34B-4C28-A107-B69C4F5523E8";
    auto r = parse_meta_yaml("guid: \"{" + upper + "}\"\nchecksum: " + kMetaSha +
                             "\nversion: 01arz3ndektsv4rrffq69g5fav\nsource: ~\n");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->guid.str(), kMetaGuid);
    EXPECT_EQ(r->version->str(), "01ARZ3NDEKTSV4RRFFQ69G5FAV");
    EXPECT_EQ(r->source, std::nullopt);

    auto with_source =
        parse_meta_yaml("guid: " + kMetaGuid + "\nchecksum: " + kMetaSha + "\nsource: 42\n");
    // The unquoted 42 has to arrive as text and not be refused as a number.
    EXPECT_EQ(with_source->source, "42");
    EXPECT_EQ(with_source->version, std::nullopt);
}

TEST(MetaRead, MalformedGuidMessageNamesTheField) {
    auto r = parse_meta_yaml("guid: xyz\nchecksum: " + kMetaSha + "\n");
    ASSERT_FALSE(r.ok());
    // rfind with position 0 matches only at the start, so the prefix is fixed and the reason after
    // it may vary.
    EXPECT_EQ(r.error().message().rfind("meta field guid has invalid value: invalid UUID: ", 0), 0u)
        << r.error().message();
}

}  // namespace
}  // namespace vorn::persistence

/*
 * Exercises packs from end to end: sealing, opening from a file or from memory, and reading blobs.
 * Bad packs start as valid PackParts or raw bytes that a case's function bends, and then go
 * through the ordinary open and read calls. Open faults and blob faults have separate tables
 * because opening checks the header, the key and the index, while a blob's seal, length and digest
 * are checked when it is read. The closing tests flip bytes throughout a pack and look at digest
 * case, the reserved section and oversized output.
 */
#include <gtest/gtest.h>

#include <thread>

#include "pack_fixture.hpp"

namespace vorn::pack::testing {
namespace {

using Kind = PackError::Kind;

TEST(PackRoundTrip, SealedThenOpenedFromAFile) {
    KeyPair key;
    PackContents contents;
    contents.world_guid = "7a5e1f90-d34b-4c28-a107-b69c4f5523e8";
    contents.source = SpacetimeSource{"main"};
    contents.engine_min_version = "0.1.0";
    // The empty blob checks that a file without content still gets a blob that can be found and
    // read back.
    std::vector<Bytes> blobs = {to_bytes("print('hello')\n"), to_bytes(""), Bytes(5000, 'x'),
                                to_bytes("dup")};
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        contents.entries.push_back(
            file_entry("/vorn/source/f" + std::to_string(i) + ".luau", blobs[i]));
        contents.blobs.push_back(blobs[i]);
    }
    // This copy has no entry of its own. Five blobs go in, four digests come out.
    contents.blobs.push_back(to_bytes("dup"));
    // A composite folder has no content here, so its entry must survive the round trip without a
    // digest or a blob to go with it.
    ManifestEntry folder;
    folder.path = "/vorn/source/gold.material";
    folder.kind = "material";
    folder.is_composite = true;
    contents.entries.push_back(folder);

    Bytes packed = seal_pack(contents, key.public_key).value();
    // Declared before the opened pack and so destroyed after it: the file is removed once the pack
    // that reads from it is gone.
    TempFile file(packed);
    auto source = PackFile::open(file.path_str());
    ASSERT_TRUE(source.ok()) << source.error().message();
    EXPECT_EQ((*source)->len(), packed.size());
    auto opened = open_pack(std::move(source).value(), key.secret);
    ASSERT_TRUE(opened.ok()) << opened.error().message();

    // Compares whole entries in sequence, so both their fields and the order given to seal_pack
    // must be kept.
    EXPECT_EQ(opened->entries, contents.entries);
    const MountedPack& pack = *opened->pack;
    EXPECT_EQ(pack.header().key_id, key_id_of(key.public_key));
    EXPECT_EQ(pack.header().source, PackSource(SpacetimeSource{"main"}));
    EXPECT_EQ(pack.blobs().size(), 4u);  // the duplicate is stored once
    for (const auto& blob : blobs) {
        auto read = pack.read_blob(persistence::sha256_hex(blob).str());
        ASSERT_TRUE(read.ok()) << read.error().message();
        EXPECT_EQ(*read, blob);
    }
    // Blobs lie back to back in ascending digest order from the data base.
    std::uint64_t expected_offset = 0;
    // The map iterates in ascending key order, so the running sum of sealed lengths must hit each
    // offset exactly; a gap, an overlap or another order would show.
    for (const auto& [sha, ref] : pack.blobs()) {
        EXPECT_EQ(ref.offset, expected_offset) << sha;
        expected_offset += ref.sealed_len;
    }
    // Nothing follows the last blob: the data base plus all sealed lengths is the size of the
    // file.
    EXPECT_EQ(pack.data_base() + expected_offset, packed.size());
}

TEST(PackRoundTrip, ConcurrentBlobReads) {
    KeyPair key;
    PackParts parts = sealed_parts(key);
    std::vector<Bytes> blobs;
    for (int i = 0; i < 16; ++i) {
        // Lengths run from 100 to 655 in steps of 37, each with its own fill byte, so bytes mixed
        // up between threads cannot pass for the right blob.
        blobs.push_back(Bytes(100 + i * 37, static_cast<std::uint8_t>(i)));
        parts.add_blob(blobs.back());
    }
    // A real file is used because the threads share one PackFile, and its reads are what could
    // disturb each other.
    TempFile file(parts.bytes());
    auto opened = open_pack(PackFile::open(file.path_str()).value(), key.secret).value();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The captured objects outlive the threads, which are joined before the function returns.
        // Failures are counted in an atomic and judged once on the main thread.
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                for (const auto& blob : blobs) {
                    auto r = opened.pack->read_blob(persistence::sha256_hex(blob).str());
                    if (!r.ok() || *r != blob) ++failures;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

// --- Open failures ------------------------------------------------------------------

struct OpenCase {
    std::string name;
    // Gets both key pairs, made afresh for each case, and returns the complete bytes to open.
    std::function<Bytes(const KeyPair& key, const KeyPair& other)> build;
    bool open_with_other_key;
    Kind kind;
    std::string message;  // exact text, or empty to check the kind only
};

// Replaces the first match only. If the pattern is absent the expectation records it, and replace
// then throws on npos, so a case cannot go on with an unchanged header.
std::string header_json_with(const PackParts& p, const std::string& from, const std::string& to) {
    std::string h = pack_header_to_json(p.header);
    auto at = h.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return h.replace(at, from.size(), to);
}

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class PackOpenFailure : public ::testing::TestWithParam<OpenCase> {};
TEST_P(PackOpenFailure, ReportsTheFirstFault) {
    const auto& c = GetParam();
    KeyPair key, other;
    // Keys are random, so the pack's bytes differ from run to run; just the kind and the message
    // can be compared.
    auto r = open_bytes(c.build(key, other), c.open_with_other_key ? other.secret : key.secret);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message();
    if (!c.message.empty()) {
        EXPECT_EQ(r.error().message(), c.message);
    }
}

const std::string kAuthFailed =
    "pack failed authentication \u2014 it is corrupt or was not sealed by us";

// Together the cases fix the order of the checks: magic, header JSON, format version, key id,
// content key, index seal, decompression, index JSON, entry paths. An earlier fault hides later
// ones, so a case must be valid up to the step it aims at. The magic is shown as byte values: 86,
// 80, 75, 49 spell VPK1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackOpenFailure,
    ::testing::Values(
        OpenCase{"shorter_than_magic", [](auto&, auto&) { return to_bytes("VPK"); }, false,
                 Kind::Io, "pack io: short read"},
        OpenCase{"zip_file", [](auto&, auto&) { return Bytes{0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0}; },
                 false, Kind::BadMagic,
                 "not a pack: expected magic [86, 80, 75, 49], found [80, 75, 3, 4]"},
        OpenCase{"format_version_2",
                 [](auto& key, auto&) {
                     // The rest of the header stays valid, so it parses and the version itself is
                     // what gets refused.
                     auto p = sealed_parts(key);
                     return p.bytes(
                         header_json_with(p, R"("format_version":1)", R"("format_version":2)"));
                 },
                 false, Kind::UnsupportedVersion,
                 "pack format version 2 is not readable by this engine (supports 1)"},
        OpenCase{"version_2_but_header_broken",
                 [](auto& key, auto&) {
                     // A key_id of the wrong type goes in front of the real one. The expected kind
                     // is Malformed, so the header is parsed in full before its version is judged;
                     // which parse fault is named is left open.
                     auto p = sealed_parts(key);
                     return p.bytes(header_json_with(p, R"("format_version":1,)",
                                                     R"("format_version":2,"key_id":1,)"));
                 },
                 false, Kind::Malformed, ""},
        OpenCase{"missing_engine_min_version",
                 [](auto& key, auto&) {
                     // The comma in front goes as well, so the text stays valid JSON and lacks
                     // nothing but the field.
                     auto p = sealed_parts(key);
                     return p.bytes(header_json_with(p, R"(,"engine_min_version":"0.1.0")", ""));
                 },
                 false, Kind::Malformed,
                 "pack index is malformed: missing field `engine_min_version`"},
        OpenCase{"ephemeral_key_of_31_bytes",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     std::string h = pack_header_to_json(p.header);
                     // The searched text is 20 characters long, so at points to the first number.
                     // Erasing up to and including the next comma turns 32 numbers into 31 and
                     // leaves a well-formed array.
                     auto at = h.find(R"("ephemeral_pubkey":[)") + 20;
                     h.erase(at, h.find(',', at) + 1 - at);
                     return p.bytes(h);
                 },
                 false, Kind::Malformed,
                 "pack index is malformed: invalid length 31, expected an array of 32 bytes at "
                 "`ephemeral_pubkey`"},
        OpenCase{"repeated_header_key",
                 [](auto& key, auto&) {
                     // The new text keeps the original key and value behind a second key of the
                     // same name. A repeated header field is an error, unlike a repeated blob key
                     // in the index, where the last value counts.
                     auto p = sealed_parts(key);
                     return p.bytes(header_json_with(p, R"("world_guid")",
                                                     R"("world_guid":"x","world_guid")"));
                 },
                 false, Kind::Malformed, "pack index is malformed: duplicate field `world_guid`"},
        OpenCase{
            "unknown_source_kind",
            [](auto& key, auto&) {
                // sealed_parts fills in a PondrakeSource, which is why this text is there to be
                // replaced.
                auto p = sealed_parts(key);
                return p.bytes(header_json_with(p, R"("kind":"pondrake")", R"("kind":"ftp")"));
            },
            false, Kind::Malformed,
            "pack index is malformed: unknown variant `ftp`, expected `pondrake` or `spacetime`"},
        OpenCase{"trailing_garbage_after_header",
                 [](auto& key, auto&) {
                     // The length prefix covers the extra text, so the fault is found by the JSON
                     // parser and not by the layout.
                     auto p = sealed_parts(key);
                     return p.bytes(pack_header_to_json(p.header) + " x");
                 },
                 false, Kind::Malformed, ""},
        // The content key is also broken: the key id must be compared before it is touched.
        OpenCase{"unknown_key_before_decryption",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     p.header.sealed_content_key[0] ^= 1;
                     return p.bytes();
                 },
                 true, Kind::UnknownKey, ""},
        OpenCase{"flipped_sealed_content_key",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     // Byte 47 is in the 16-byte tag that follows the 32 encrypted key bytes.
                     p.header.sealed_content_key[47] ^= 1;
                     return p.bytes();
                 },
                 false, Kind::AuthFailed, kAuthFailed},
        OpenCase{"content_key_of_31_bytes",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     // A validly encrypted 31-byte key under the recipient's wrap key.
                     Key32 eph = random_key();
                     p.header.ephemeral_pubkey = x25519_public_key(eph);
                     // The sender combines the ephemeral secret with the recipient's public key;
                     // the recipient gets the same value from its own secret and the ephemeral
                     // public key.
                     Key32 wrap =
                         derive_wrap_key(x25519_shared_secret(eph, key.public_key).value());
                     Bytes plain(31, 7);
                     Bytes sealed = seal_payload(wrap, plain).value();
                     // The header carries no nonce: only an all-zero nonce works.
                     p.header.sealed_content_key.assign(sealed.begin() + kNonceLen, sealed.end());
                     return p.bytes();
                 },
                 false, Kind::AuthFailed, kAuthFailed},
        OpenCase{"flipped_sealed_index",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     // The sealed index is made once and stored as the override. Otherwise bytes()
                     // would seal a new one and the flipped byte would be lost.
                     Bytes s = p.sealed_index();
                     p.sealed_index_override = flip_copy(s, s.size() / 2);
                     return p.bytes();
                 },
                 false, Kind::AuthFailed, kAuthFailed},
        OpenCase{"index_not_zstd",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     // The seal is valid under the right content key, so authentication passes and
                     // the fault lies in decompression, which reports Io.
                     p.sealed_index_override = seal_payload(p.content_key, to_bytes("{}")).value();
                     return p.bytes();
                 },
                 false, Kind::Io, ""},
        OpenCase{"index_not_json",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     // Seal and compression are both good here; only the JSON inside is cut short.
                     p.sealed_index_override =
                         seal_payload(p.content_key, zstd_encode(to_bytes("{"), 3).value()).value();
                     return p.bytes();
                 },
                 false, Kind::Malformed, ""},
        OpenCase{"row_outside_source",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     // This index is properly sealed, yet its entry paths are still checked when
                     // the pack is opened.
                     p.index.entries.push_back(file_entry("/vorn/runtime/x.luau", to_bytes("x")));
                     return p.bytes();
                 },
                 false, Kind::Malformed,
                 "pack index is malformed: entry path `/vorn/runtime/x.luau` lies outside "
                 "/vorn/source/"},
        OpenCase{"row_walking_out_of_source",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     // The path begins with the required prefix but resolves to /vorn/docs/x.md,
                     // so comparing the prefix alone would let it through.
                     p.index.entries.push_back(
                         file_entry("/vorn/source/../docs/x.md", to_bytes("x")));
                     return p.bytes();
                 },
                 false, Kind::Malformed, ""},
        OpenCase{"header_length_beyond_file",
                 [](auto&, auto&) {
                     // The length field claims 4294967295 bytes and two follow. That is over the
                     // header limit as well, but a short read is expected, so the end of the data
                     // is checked before the limit.
                     return Bytes{'V', 'P', 'K', '1', 0xFF, 0xFF, 0xFF, 0xFF, '{', '}'};
                 },
                 false, Kind::Io, "pack io: short read"},
        OpenCase{"index_length_beyond_file",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     Bytes b = p.bytes();
                     // The index length sits after the magic, the header length (4 + 4 = 8 bytes)
                     // and the header itself.
                     std::size_t at = 8 + pack_header_to_json(p.header).size();
                     for (int i = 0; i < 4; ++i)
                         b[at + i] = 0xFF;
                     return b;
                 },
                 false, Kind::Io, "pack io: short read"},
        OpenCase{"no_reserved_length",
                 [](auto& key, auto&) {
                     auto p = sealed_parts(key);
                     Bytes b = p.bytes();
                     // With no blobs and an empty reserved section, the last four bytes are the
                     // reserved length, and cutting them leaves a pack that ends right after its
                     // index.
                     b.resize(b.size() - 4);
                     return b;
                 },
                 false, Kind::Io, "pack io: short read"}),
    [](const auto& info) { return info.param.name; });

TEST(PackHeaderRead, AcceptsExtraKeysAndTheArrayForm) {
    KeyPair key;
    auto p = sealed_parts(key);
    std::string h = pack_header_to_json(p.header);
    // The unknown value is nested, so skipping it means stepping over a whole object, not a single
    // token.
    h.insert(1, R"("comment":{"a":[1,2]},)");
    ASSERT_TRUE(open_bytes(p.bytes(h), key.secret).ok());

    auto header = parse_pack_header(pack_header_to_json(p.header)).value();
    EXPECT_EQ(header, p.header);
    // The array form lists the values in field order: version, key id, ephemeral key, sealed
    // content key, world guid, source, minimum engine version.
    std::string array_form = R"([1,")" + p.header.key_id + R"(",[)";
    for (int i = 0; i < 32; ++i)
        array_form += (i ? "," : "") + std::to_string(p.header.ephemeral_pubkey[i]);
    array_form += "],[";
    for (std::size_t i = 0; i < p.header.sealed_content_key.size(); ++i) {
        array_form += (i ? "," : "") + std::to_string(p.header.sealed_content_key[i]);
    }
    // The source stays an object with branch ahead of kind, so the parser must cope with meeting a
    // variant's field before it knows the variant.
    array_form += R"(],"w",{"branch":"dev","kind":"spacetime"},"0.1.0"])";
    auto from_array = parse_pack_header(array_form);
    ASSERT_TRUE(from_array.ok()) << from_array.error().message();
    EXPECT_EQ(from_array->source, PackSource(SpacetimeSource{"dev"}));
    EXPECT_EQ(from_array->sealed_content_key, p.header.sealed_content_key);
}

TEST(PackIndexRead, RepeatedBlobKeyKeepsTheLastValue) {
    auto index = parse_pack_index(
        R"({"entries":[],"blobs":{"ab":{"offset":1,"sealed_len":2,"plain_len":3},"ab":[4,5,6]},"extra":0})");
    ASSERT_TRUE(index.ok()) << index.error().message();
    // The second value replaces the first as a whole, and it is in array form, so the two forms
    // may be mixed within one index.
    EXPECT_EQ(index->blobs.at("ab"), (PackBlobRef{4, 5, 6}));
    EXPECT_FALSE(parse_pack_index(R"({"entries":[]})").ok());
    // 4294967296 is one more than 32 bits can hold; it must be refused and not cut down to 0.
    auto too_big = parse_pack_index(R"({"entries":[],"blobs":{"ab":[0,4294967296,0]}})");
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error().kind, Kind::Malformed);
}

TEST(PackFileOpen, MissingFileAndFolderAreIoErrors) {
    auto missing = PackFile::open("/nonexistent/vorn/x.vpack");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "pack io: No such file or directory");
    // POSIX lets a directory be opened for reading, so a successful open alone does not prove that
    // the path is a file.
    auto folder = PackFile::open(std::filesystem::temp_directory_path().string());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().kind, Kind::Io);
    // The explicit length of 13 keeps the NUL inside the string. A C call would stop there and see
    // /tmp, a different path from the one asked for.
    auto nul = PackFile::open(std::string("/tmp\0/x.vpack", 13));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().message(), "pack io: path contains a NUL byte");
}

// --- Blob reads ---------------------------------------------------------------------

struct BlobCase {
    std::string name;
    // Runs before the index is sealed, so bent values are authentic and the pack opens; the fault
    // is left for read_blob to find.
    std::function<void(PackParts&)> bend;  // applied after one blob "hello" was added
    Kind kind;
    std::string message;  // with {sha} for the blob's digest
};

const Bytes kHello = to_bytes("hello");
// Has to come after kHello: constants at namespace scope in one file are initialised from top to
// bottom.
const std::string kHelloSha = persistence::sha256_hex(kHello).str();

void PrintTo(const BlobCase& c, std::ostream* os) {
    *os << c.name;
}

class BlobReadFailure : public ::testing::TestWithParam<BlobCase> {};
TEST_P(BlobReadFailure, ReportsTheFault) {
    const auto& c = GetParam();
    KeyPair key;
    PackParts p = sealed_parts(key);
    p.add_blob(kHello);
    c.bend(p);
    auto opened = open_bytes(p.bytes(), key.secret);
    // Opening must succeed, or the case would be testing the wrong stage.
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    auto r = opened->pack->read_blob(kHelloSha);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message();
    std::string expected = c.message;
    if (auto at = expected.find("{sha}"); at != std::string::npos)
        expected.replace(at, 5, kHelloSha);
    if (!c.message.empty()) {
        EXPECT_EQ(r.error().message(), expected);
    }
}

// Byte 30 lies past the 24-byte nonce, and 23 bytes cannot even hold one. The two plain_len cases
// both expect a true length of 5, so decoding goes on past a declared 4. Offset 1 moves the end of
// the single blob one byte past the pack, and UINT64_MAX - 3 would wrap to 0 after adding 4, so
// the range check must not rely on a plain sum.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlobReadFailure,
    ::testing::Values(
        BlobCase{"flipped_byte", [](PackParts& p) { p.blob_area[30] ^= 1; }, Kind::AuthFailed,
                 kAuthFailed},
        BlobCase{"sealed_blob_of_23_bytes",
                 [](PackParts& p) { p.index.blobs[kHelloSha].sealed_len = 23; }, Kind::AuthFailed,
                 kAuthFailed},
        BlobCase{"plain_len_one_more", [](PackParts& p) { p.index.blobs[kHelloSha].plain_len = 6; },
                 Kind::LengthMismatch, "blob {sha} decompressed to 5 bytes, index said 6"},
        BlobCase{"plain_len_one_less", [](PackParts& p) { p.index.blobs[kHelloSha].plain_len = 4; },
                 Kind::LengthMismatch, "blob {sha} decompressed to 5 bytes, index said 4"},
        BlobCase{"key_is_not_the_digest",
                 [](PackParts& p) {
                     // With the old blob gone, the new one is stored at offset 0 under the digest
                     // of hello. Its seal and its length of 5 are right, which leaves the digest
                     // as the only thing that can give it away.
                     p.index.blobs.clear();
                     p.blob_area.clear();
                     p.add_blob(to_bytes("other"), kHelloSha);
                 },
                 Kind::HashMismatch, ""},
        BlobCase{"range_past_end", [](PackParts& p) { p.index.blobs[kHelloSha].offset = 1; },
                 Kind::Io, "pack io: short read"},
        BlobCase{"offset_overflows",
                 [](PackParts& p) { p.index.blobs[kHelloSha].offset = UINT64_MAX - 3; }, Kind::Io,
                 "pack io: short read"},
        BlobCase{"missing_blob", [](PackParts& p) { p.index.blobs.clear(); }, Kind::BlobNotInPack,
                 "blob {sha} is not in this pack"}),
    [](const auto& info) { return info.param.name; });

// Every single-byte change anywhere in a pack is either refused with an error or, in the
// few bytes the format does not authenticate (header fields other than the key), still
// yields only verified blobs. Run under the sanitizers, this is the crash check.
TEST(HostilePack, EveryFlippedByteFailsCleanly) {
    KeyPair key;
    PackParts p = sealed_parts(key);
    p.add_blob(kHello);
    p.add_blob(to_bytes("world"));
    const Bytes good = p.bytes();
    int opened_count = 0;
    for (std::size_t at = 0; at < good.size(); ++at) {
        // The lowest and the highest bit are tried, so each position gets a small and a large
        // change in value.
        for (std::uint8_t mask : {0x01, 0x80}) {
            Bytes bad = good;
            bad[at] ^= mask;
            auto opened = open_bytes(std::move(bad), key.secret);
            if (!opened) continue;
            // Counts packs that open, whatever their blobs do later. A flip in the blob area gets
            // this far too, because blobs are not checked until they are read.
            ++opened_count;
            for (const auto& [sha, ref] : opened->pack->blobs()) {
                auto blob = opened->pack->read_blob(sha);
                // A failed read is an acceptable outcome; bytes that are handed out must match the
                // digest they are listed under.
                if (blob) {
                    EXPECT_EQ(persistence::sha256_hex(*blob).str(), sha) << "byte " << at;
                }
            }
        }
    }
    // Only flips inside unauthenticated header text (world_guid, engine_min_version, ...)
    // can still open.
    EXPECT_LT(opened_count, static_cast<int>(2 * pack_header_to_json(p.header).size()));
}

TEST(BlobRead, UpperCaseDigestFindsTheBlobAndMessagesNameItLowerCased) {
    KeyPair key;
    PackParts p = sealed_parts(key);
    p.add_blob(kHello);
    auto pack = open_bytes(p.bytes(), key.secret).value().pack;
    std::string upper = kHelloSha;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(pack->read_blob(upper).value(), kHello);
    std::string missing = "ABC";
    // The message shows the digest after lower-casing, so ABC is reported as abc.
    EXPECT_EQ(pack->read_blob(missing).error().message(), "blob abc is not in this pack");
}

TEST(BlobRead, ReservedSectionMovesTheDataBaseAndIsNeverRead) {
    KeyPair key;
    PackParts p = sealed_parts(key);
    p.add_blob(kHello);
    // Blob offsets count from the data base, so the index needs no change when this section grows.
    p.reserved = Bytes(1000, 0xEE);
    auto pack = open_bytes(p.bytes(), key.secret).value().pack;
    // The 16 bytes are the magic and three length fields of 4 bytes each. sealed_index() seals
    // anew here, but its size is the same as in the laid-out pack.
    EXPECT_EQ(pack->data_base(),
              16 + pack_header_to_json(p.header).size() + p.sealed_index().size() + 1000);
    EXPECT_EQ(pack->read_blob(kHelloSha).value(), kHello);
}

TEST(BlobRead, ADecompressionBombIsCountedNotKept) {
    KeyPair key;
    PackParts p = sealed_parts(key);
    // Eight MiB of zeros compress to very little, so a small pack expands to 8388608 bytes.
    Bytes big(8 << 20, 0);
    p.add_blob(big);
    const std::string sha = persistence::sha256_hex(big).str();
    p.index.blobs[sha].plain_len = 10;
    auto pack = open_bytes(p.bytes(), key.secret).value().pack;
    auto r = pack->read_blob(sha);
    ASSERT_FALSE(r.ok());
    // The exact length in the message shows that decoding ran to the end of the blob although the
    // index promised 10 bytes, so the count limit does not cut in at this size.
    EXPECT_EQ(r.error().message(), "blob " + sha + " decompressed to 8388608 bytes, index said 10");
}

}  // namespace
}  // namespace vorn::pack::testing

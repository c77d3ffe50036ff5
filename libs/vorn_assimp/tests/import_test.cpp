// Imports of the system's sample models end to end, the meshopt-compressed copy that gltfpack
// makes of one at build time, and broken files that must fail with their import error.

#include "vorn_assimp/import.hpp"
#include "vorn_assimp/shim.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vorn::assimp {
namespace {

namespace fs = std::filesystem;

// Defined ahead of kBox on purpose: namespace-scope objects of one source file are initialised in
// the order they are written, and kBox is built from this path.
const fs::path kSamples = VORN_ASSIMP_SAMPLES;
const fs::path kBox = kSamples / "glTF2/BoxTextured-glTF";

// A file that cannot be opened gives an empty result and no error, so a wrong path shows up only
// as a failed import later; this is why tests look for the samples first. Binary mode and the
// stream buffer iterators keep every byte, line ends and whitespace included.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Every name carries the same folder prefix, so the main name given to the import has to be
// "models/BoxTextured.gltf". The order counts too: the missing-buffer case erases the second
// entry, counting on it being the .bin.
std::vector<NamedFile> box_files() {
    return {{"models/BoxTextured.gltf", read_bytes(kBox / "BoxTextured.gltf")},
            {"models/BoxTextured0.bin", read_bytes(kBox / "BoxTextured0.bin")},
            {"models/CesiumLogoFlat.png", read_bytes(kBox / "CesiumLogoFlat.png")}};
}

// The 24 vertices are four corners for each of six faces, since corners are not shared between
// faces with different normals. The ASSERT here leaves only this helper; the calling test runs on
// after it.
void expect_unit_box(const ImportedModel& model, float tolerance) {
    EXPECT_EQ(model_vertex_count(model), 24u);
    auto box = model_world_bounds(model);
    ASSERT_TRUE(box);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(box->min[k], -0.5f, tolerance) << k;
        EXPECT_NEAR(box->max[k], 0.5f, tolerance) << k;
    }
}

TEST(Import, TexturedGltfFileSetCarriesItsTexture) {
    if (!fs::exists(kBox)) GTEST_SKIP() << "assimp-testmodels is not installed";
    auto model = import_model_file_set(box_files(), "models/BoxTextured.gltf");
    ASSERT_TRUE(model) << model.error().message();
    expect_unit_box(*model, 1e-5f);
    ASSERT_EQ(model->meshes.size(), 1u);
    // The mesh's material is an optional index into materials. The size check above makes
    // meshes[0] valid, and at() throws if the index is out of range.
    const auto& textures = model->materials.at(*model->meshes[0].material).textures;
    ASSERT_TRUE(textures.count("albedo"));
    // Four values a pixel, so the size of the pixel array has to follow from width and height.
    EXPECT_EQ(textures.at("albedo").width * textures.at("albedo").height * 4,
              textures.at("albedo").pixels.size());
    ASSERT_EQ(model->textures.size(), 1u);
    EXPECT_EQ(model->textures[0], textures.at("albedo"));
}

// The bounds get a looser tolerance than in the other box tests: one step of 14 bits over a length
// of 1 is 1/16383, about 6e-5, which 1e-5 would reject and 1e-3 accepts.
TEST(Import, MeshoptCompressedCopyMatchesTheOriginal) {
    const fs::path packed = fs::path(VORN_ASSIMP_FIXTURES) / "box_meshopt.glb";
    if (!fs::exists(packed)) GTEST_SKIP() << "gltfpack made no fixture";
    const Bytes bytes = read_bytes(packed);
    // The copy really is compressed and quantized, so the rewrite is what makes it readable.
    auto json = gltf_json_of(bytes, "glb");
    ASSERT_TRUE(json);
    const auto doc = nlohmann::json::parse(json->begin(), json->end());
    // doc is const, so operator[] cannot add a missing key and the extension list has to be there.
    // Dumping the array to text lets one find search all its entries.
    EXPECT_TRUE(doc["extensionsRequired"].dump().find("EXT_meshopt_compression") !=
                std::string::npos);

    auto original = import_model_file_set(box_files(), "models/BoxTextured.gltf");
    auto compressed = import_model_files(bytes, "glb");
    ASSERT_TRUE(original) << original.error().message();
    ASSERT_TRUE(compressed) << compressed.error().message();
    EXPECT_EQ(model_vertex_count(*compressed), model_vertex_count(*original));
    // Positions were quantized to 14 bits over a unit box.
    expect_unit_box(*compressed, 1e-3f);
}

// The skip returns from the whole test, so if the first sample is absent the second is not tried.
TEST(Import, BinaryAndEmbeddedSamplesImportFromOneBuffer) {
    for (const char* sample : {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
                               "glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf"}) {
        const fs::path path = kSamples / sample;
        if (!fs::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
        // extension() keeps its dot, so ".glb" becomes the format hint "glb" and ".gltf" becomes
        // "gltf".
        auto model = import_model_files(read_bytes(path), path.extension().string().substr(1));
        ASSERT_TRUE(model) << sample << ": " << model.error().message();
        expect_unit_box(*model, 1e-5f);
        ASSERT_EQ(model->meshes.size(), 1u) << sample;
        EXPECT_TRUE(model->materials.at(*model->meshes[0].material).textures.count("albedo"))
            << sample;
    }
}

TEST(Import, OtherFormatsImport) {
    const fs::path obj = kSamples / "OBJ/box.obj";
    if (!fs::exists(obj)) GTEST_SKIP() << "assimp-testmodels is not installed";
    auto model = import_model_files(read_bytes(obj), "obj");
    ASSERT_TRUE(model) << model.error().message();
    EXPECT_GT(model_vertex_count(*model), 0u);
}

// Calls the C entry point directly for the argument checks, where a failure is a return value of 1
// plus a message the caller has to free, then goes through the C++ import for the rules on names.
TEST(ImportShim, ArgumentChecksAndFileSetNames) {
    std::uint8_t* buffer = nullptr;
    std::uint64_t length = 0;
    char* error = nullptr;
    // Copies the text before freeing it, then clears the pointer, so that a later call that sets
    // no message reads as empty and the same block is not freed twice.
    auto message = [&] {
        std::string text = error ? error : "";
        vorn_assimp_free(error);
        error = nullptr;
        return text;
    };
    EXPECT_EQ(
        vorn_assimp_import_files(nullptr, nullptr, nullptr, 0, "a.obj", &buffer, &length, &error),
        1);
    EXPECT_EQ(message(), "vorn_assimp_import_files: null argument");
    const char* names[] = {"a.obj"};
    // A null pointer with a length of 4 is refused, while the same pointer with a length of 0 gets
    // past this check further down.
    const std::uint8_t* datas[] = {nullptr};
    const std::uint64_t lengths[] = {4};
    EXPECT_EQ(vorn_assimp_import_files(names, datas, lengths, 1, "a.obj", &buffer, &length, &error),
              1);
    EXPECT_EQ(message(), "vorn_assimp_import_files: null entry in file set");
    // An empty file with no data pointer is a file; a main name outside the set is not.
    const std::uint64_t empty[] = {0};
    EXPECT_EQ(vorn_assimp_import_files(names, datas, empty, 1, "b.obj", &buffer, &length, &error),
              1);
    EXPECT_NE(message(), "");

    // The first of two files with one base name wins, whatever folder the other names.
    if (!fs::exists(kBox)) GTEST_SKIP() << "assimp-testmodels is not installed";
    auto files = box_files();
    // The decoy holds 8 zero bytes, far too few for the box's geometry. If the real .bin in second
    // place were chosen the import would succeed, so the failure shows that the decoy was taken.
    files.insert(files.begin(), {"other/BoxTextured0.bin", Bytes(8, 0)});
    auto model = import_model_file_set(files, "models/BoxTextured.gltf");
    EXPECT_FALSE(model);
    // A main name that no entry carries skips the glTF steps and fails in the import library.
    auto missing = import_model_file_set(box_files(), "Ship.Model.gltf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ImportErrorKind::AssimpFailed);
}

// The import is stored as a function, so nothing runs until the loop at the end of the test calls
// it and can name the case in its messages.
struct BrokenCase {
    const char* name;
    std::function<ImportResult()> run;
    ImportErrorKind kind;
};

TEST(Import, BrokenFilesFailWithTheirImportError) {
    if (!fs::exists(kBox)) GTEST_SKIP() << "assimp-testmodels is not installed";
    const Bytes glb = read_bytes(kSamples / "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
    const std::string embedded = [&] {
        Bytes b = read_bytes(kSamples / "glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf");
        return std::string(b.begin(), b.end());
    }();
    // The lambdas below capture by reference, so glb and embedded have to outlive this list; they
    // do, being declared before it in the same scope.
    std::vector<BrokenCase> cases;
    cases.push_back({"truncated GLB",
                     [&] {
                         return import_model_files(Bytes(glb.begin(), glb.begin() + glb.size() / 2),
                                                   "glb");
                     },
                     ImportErrorKind::AssimpFailed});
    cases.push_back({"missing buffer file",
                     [&] {
                         auto files = box_files();
                         // Drops BoxTextured0.bin, while the .gltf left in the set still refers to
                         // it.
                         files.erase(files.begin() + 1);
                         return import_model_file_set(files, "models/BoxTextured.gltf");
                     },
                     ImportErrorKind::AssimpFailed});
    cases.push_back({"data URI with bad base64",
                     [&] {
                         auto doc = nlohmann::json::parse(embedded);
                         std::string uri = doc["buffers"][0]["uri"];
                         // The payload of a data URI starts after its comma. Eight characters
                         // replace eight, so the length stays as it was and only the '!'
                         // characters, which base64 does not have, are wrong.
                         uri.replace(uri.find(',') + 1, 8, "!!not64!");
                         doc["buffers"][0]["uri"] = uri;
                         return import_model_files(text_bytes(doc.dump()), "gltf");
                     },
                     ImportErrorKind::AssimpFailed});
    cases.push_back({"accessor past its buffer",
                     [&] {
                         auto doc = nlohmann::json::parse(embedded);
                         // The document stays valid JSON and its buffer is unchanged; only
                         // comparing the accessor's range with the buffer can reveal the fault.
                         doc["accessors"][1]["count"] = 100000;
                         return import_model_files(text_bytes(doc.dump()), "gltf");
                     },
                     ImportErrorKind::AssimpFailed});
    for (const BrokenCase& c : cases) {
        ImportResult result = c.run();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().message();
        // rfind with position 0 can match only at the very start, so this tests for a prefix and
        // leaves the rest of the text open.
        EXPECT_EQ(result.error().message().rfind("assimp could not import the model: ", 0), 0u);
    }
}

}  // namespace
}  // namespace vorn::assimp

// Build-time step: turns a library folder into the C++ tables the engine carries compiled in
// (the world.json manifest, the reference-name texts and the binary leaves), so that a
// library change needs no hand-edited table. Usage: embed_library <root> <out.cpp> <function>.
// A missing root yields an empty library.

#include "vorn_engine/library_classification.hpp"

#include <vorn_persistence_core/ids.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A C++ string literal (with the sv suffix, so embedded NUL bytes keep their place), cut
// into pieces that the compiler joins.
std::string literal(std::string_view bytes) {
    std::string out = "\"";
    std::size_t run = 0;
    for (unsigned char c : bytes) {
        if (run >= 120) {
            out += "\"\n    \"";
            run = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            ++run;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
            run += 4;
        }
    }
    return out + "\"sv";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: embed_library <root> <out.cpp> <function>\n");
        return 2;
    }
    const fs::path root = argv[1];
    const std::string function = argv[3];

    // The walk and the naming are the development loader's too, so both libraries agree.
    vorn::engine::LibraryWalk walk = vorn::engine::walk_library_files(root);
    if (!walk.error.empty()) {
        std::fprintf(stderr, "embed_library: cannot walk %s\n", walk.error.c_str());
        return 1;
    }
    for (const std::string& skipped : walk.skipped)
        std::fprintf(stderr, "embed_library: warning: skipped %s: its name is not valid UTF-8\n",
                     skipped.c_str());
    for (const std::string& outside : walk.outside)
        std::fprintf(stderr,
                     "embed_library: warning: skipped %s: it links outside the library folder\n",
                     outside.c_str());
    std::vector<vorn::engine::ClassifiedLibraryFile> entries =
        vorn::engine::classify_library_files(walk.files);
    std::map<std::string, std::string> texts;                 // reference name -> text
    std::vector<std::pair<std::string, std::string>> leaves;  // reference name -> file
    std::map<std::string, std::string> digests;               // file -> SHA-256
    std::vector<std::pair<std::string, std::string>> core;    // file -> bytes
    for (const auto& entry : entries) {
        if (!entry.text) {
            leaves.emplace_back(entry.name, entry.file);
            const std::string bytes = read_file(root / entry.file);
            digests.emplace(entry.file, vorn::persistence::sha256_hex(
                                            std::span<const std::uint8_t>(
                                                reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size()))
                                            .str());
        } else if (entry.owns_text_row) {
            texts.emplace(entry.name, read_file(root / entry.file));
        }
    }
    // The few binary leaves the engine needs before any blob can be fetched travel in the
    // executable itself, in this order.
    for (std::string_view file : vorn::engine::kLibraryCoreBinaries)
        if (digests.count(std::string(file)))
            core.emplace_back(file, read_file(root / std::string(file)));
    const std::string manifest = vorn::engine::library_manifest_json(entries);

    std::ostringstream out;
    out << "// Generated at build time from " << root.generic_string()
        << "; edit the library, not this file.\n"
        << "#include \"vorn_engine/library_loader.hpp\"\n\n"
        << "#include <span>\n#include <string_view>\n\n"
        << "namespace vorn::engine {\nnamespace {\nusing namespace std::string_view_literals;\n\n"
        << "constexpr std::string_view kManifest = " << literal(manifest) << ";\n\n";
    if (texts.empty()) {
        out << "constexpr std::span<const LibraryRefText> kTexts{};\n";
    } else {
        out << "constexpr LibraryRefText kTexts[] = {\n";
        for (const auto& [name, text] : texts)
            out << "  {" << literal(name) << ",\n   " << literal(text) << "},\n";
        out << "};\n";
    }
    if (leaves.empty()) {
        out << "constexpr std::span<const LibraryBinaryLeaf> kLeaves{};\n";
    } else {
        out << "constexpr LibraryBinaryLeaf kLeaves[] = {\n";
        for (const auto& [name, file] : leaves)
            out << "  {" << literal(name) << ", " << literal(file) << "},\n";
        out << "};\n";
    }
    if (digests.empty()) {
        out << "constexpr std::span<const LibraryBinaryDigest> kDigests{};\n";
    } else {
        out << "constexpr LibraryBinaryDigest kDigests[] = {\n";
        for (const auto& [file, digest] : digests)
            out << "  {" << literal(file) << ", " << literal(digest) << "},\n";
        out << "};\n";
    }
    if (core.empty()) {
        out << "constexpr std::span<const LibraryCoreBinary> kCore{};\n";
    } else {
        out << "constexpr LibraryCoreBinary kCore[] = {\n";
        for (const auto& [file, bytes] : core)
            out << "  {" << literal(file) << ",\n   " << literal(bytes) << "},\n";
        out << "};\n";
    }
    out << "\n}  // namespace\n\nCompiledLibrary " << function
        << "() { return {kManifest, kTexts, kLeaves, kDigests, kCore}; }\n\n"
        << "}  // namespace vorn::engine\n";

    // Rewrite only on change so that an untouched library recompiles nothing.
    const fs::path target = argv[2];
    std::string text = out.str();
    std::error_code error;
    if (fs::exists(target, error) && read_file(target) == text) return 0;
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file << text;
    return file ? 0 : 1;
}

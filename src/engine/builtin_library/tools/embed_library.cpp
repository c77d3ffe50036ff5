// Build-time step: turns a library folder into the C++ tables the engine carries compiled in
// (the world.json manifest, the reference-name texts and the binary leaves), so that a
// library change needs no hand-edited table. Usage: embed_library <root> <out.cpp> <function>.
// A missing root yields an empty library.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::set<std::string, std::less<>> kTextExtensions = {"luau", "lua",  "wgsl", "wesl", "yaml", "yml",
                                                            "json", "toml", "txt",  "md",   "frag", "vert"};

struct Element {
  std::string path;  // dotted logical path with its leading dot
  std::string file;  // relative to the library root
  std::string type;
};

struct Text {
  std::string text;
  bool script = false;
};

std::string dotted(std::string_view relative) {
  std::string out(relative);
  std::replace(out.begin(), out.end(), '/', '.');
  return out;
}

std::string extension_of(std::string_view file) {
  auto dot = file.rfind('.');
  return dot == std::string_view::npos ? std::string(file) : std::string(file.substr(dot + 1));
}

bool hidden(const fs::path& relative) {
  for (const auto& part : relative)
    if (!part.empty() && part.string().front() == '.') return true;
  return false;
}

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

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed_library <root> <out.cpp> <function>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::string function = argv[3];

  std::vector<std::string> files;
  std::error_code error;
  if (fs::is_directory(root, error)) {
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (!it->is_regular_file()) continue;
      fs::path relative = fs::relative(it->path(), root);
      if (!hidden(relative)) files.push_back(relative.generic_string());
    }
    if (error) {
      std::fprintf(stderr, "embed_library: cannot walk %s: %s\n", root.c_str(), error.message().c_str());
      return 1;
    }
  }
  std::sort(files.begin(), files.end());

  std::vector<Element> elements;
  std::map<std::string, Text> texts;                          // reference name -> text
  std::vector<std::pair<std::string, std::string>> leaves;  // reference name -> file
  for (const std::string& file : files) {
    std::string ext = extension_of(fs::path(file).filename().string());
    bool text = kTextExtensions.count(ext) > 0;
    bool script = ext == "luau" || ext == "lua";
    std::string base = fs::path(file).filename().string();
    Element element{{}, file, {}};
    if (script && (base == "init.luau" || base == "init.lua")) {
      // A folder module: named after its folder, which keeps its kind suffix.
      std::string folder = fs::path(file).parent_path().generic_string();
      if (folder.empty()) continue;
      element.path = "." + dotted(folder);
      bool component = folder.size() > 10 && folder.compare(folder.size() - 10, 10, ".component") == 0;
      element.type = component ? "component" : "script";
    } else {
      element.path = "." + dotted(file.substr(0, file.size() - ext.size() - (ext.size() < file.size() ? 1 : 0)));
      element.type = script ? "luau" : (ext == "wgsl" || ext == "wesl") ? "shader" : ext;
    }
    std::string name = "@builtin::" + element.path.substr(1);
    if (text) {
      // Two files of one name (a module and its Markdown page): the script keeps the row.
      auto [it, fresh] = texts.try_emplace(name);
      if (fresh || (script && !it->second.script)) it->second = {read_file(root / file), script};
    } else {
      leaves.emplace_back(name, file);
    }
    elements.push_back(std::move(element));
  }

  std::ostringstream manifest;
  manifest << R"({"version":6,"format":"world","name":"builtin","settings":{},"files":[)";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) manifest << ",";
    manifest << "{\"path\":" << json_string(elements[i].path) << ",\"file\":" << json_string(elements[i].file)
             << ",\"type\":" << json_string(elements[i].type) << "}";
  }
  manifest << "]}";

  std::ostringstream out;
  out << "// Generated at build time from " << root.generic_string() << "; edit the library, not this file.\n"
      << "#include \"vorn_engine/library_loader.hpp\"\n\n"
      << "#include <span>\n#include <string_view>\n\n"
      << "namespace vorn::engine {\nnamespace {\nusing namespace std::string_view_literals;\n\n"
      << "constexpr std::string_view kManifest = " << literal(manifest.str()) << ";\n\n";
  if (texts.empty()) {
    out << "constexpr std::span<const LibraryRefText> kTexts{};\n";
  } else {
    out << "constexpr LibraryRefText kTexts[] = {\n";
    for (const auto& [name, text] : texts) out << "  {" << literal(name) << ",\n   " << literal(text.text) << "},\n";
    out << "};\n";
  }
  if (leaves.empty()) {
    out << "constexpr std::span<const LibraryBinaryLeaf> kLeaves{};\n";
  } else {
    out << "constexpr LibraryBinaryLeaf kLeaves[] = {\n";
    for (const auto& [name, file] : leaves) out << "  {" << literal(name) << ", " << literal(file) << "},\n";
    out << "};\n";
  }
  out << "\n}  // namespace\n\nCompiledLibrary " << function << "() { return {kManifest, kTexts, kLeaves}; }\n\n"
      << "}  // namespace vorn::engine\n";

  // Rewrite only on change so that an untouched library recompiles nothing.
  const fs::path target = argv[2];
  std::string text = out.str();
  if (fs::exists(target, error) && read_file(target) == text) return 0;
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file << text;
  return file ? 0 : 1;
}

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

  // One candidate per visible file, named after its path without the extension (a folder
  // module after its folder, which keeps its kind suffix).
  struct Candidate {
    std::string file;
    std::string ext;
    std::string stem;  // dotted logical path without the leading dot
    bool text = false;
    bool script = false;
    bool folder = false;
  };
  std::vector<Candidate> candidates;
  for (const std::string& file : files) {
    Candidate c{file, extension_of(fs::path(file).filename().string())};
    c.text = kTextExtensions.count(c.ext) > 0;
    c.script = c.ext == "luau" || c.ext == "lua";
    std::string base = fs::path(file).filename().string();
    if (c.script && (base == "init.luau" || base == "init.lua")) {
      std::string folder = fs::path(file).parent_path().generic_string();
      if (folder.empty()) continue;
      c.folder = true;
      c.stem = dotted(folder);
    } else {
      c.stem = dotted(file.substr(0, file.size() - c.ext.size() - (c.ext.size() < file.size() ? 1 : 0)));
    }
    candidates.push_back(std::move(c));
  }

  // Text files sharing a name (a module and its Markdown page, a data file in two formats) would
  // share one row of the text table and all but one would lose their text. The module keeps the
  // bare name; every other such file is named with its extension, which the loader strips back
  // to the shared key. Those files come first in the manifest, so that where the load keeps the
  // later text of a key, the module's stays.
  std::map<std::string, std::vector<std::size_t>> groups;  // stem -> text candidates in file order
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].text) groups[candidates[i].stem].push_back(i);
  std::vector<std::size_t> rank(candidates.size());
  std::vector<bool> qualified(candidates.size(), false);
  for (std::size_t i = 0; i < candidates.size(); ++i) rank[i] = i;
  for (const auto& [stem, members] : groups) {
    if (members.size() < 2) continue;
    std::size_t keeper = members.front();
    auto prefer = [&](auto&& test) {
      for (std::size_t i : members)
        if (test(candidates[i])) return keeper = i, true;
      return false;
    };
    if (!prefer([](const Candidate& c) { return c.folder; })) prefer([](const Candidate& c) { return c.script; });
    for (std::size_t i : members) {
      rank[i] = members.front();
      qualified[i] = i != keeper && !candidates[i].folder;
    }
  }
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rank[a] != rank[b]) return rank[a] < rank[b];
    return !candidates[a].script && candidates[b].script;
  });

  std::vector<Element> elements;
  std::map<std::string, Text> texts;                          // reference name -> text
  std::vector<std::pair<std::string, std::string>> leaves;  // reference name -> file
  for (std::size_t i : order) {
    const Candidate& c = candidates[i];
    Element element{"." + (qualified[i] ? dotted(c.file) : c.stem), c.file, {}};
    if (c.folder) {
      bool component = c.stem.size() > 10 && c.stem.compare(c.stem.size() - 10, 10, ".component") == 0;
      element.type = component ? "component" : "script";
    } else {
      element.type = c.script ? "luau" : (c.ext == "wgsl" || c.ext == "wesl") ? "shader" : c.ext;
    }
    std::string name = "@builtin::" + element.path.substr(1);
    if (c.text) {
      // Two folder modules of one name: the first keeps the row.
      auto [it, fresh] = texts.try_emplace(name);
      if (fresh) it->second = {read_file(root / c.file), c.script};
    } else {
      leaves.emplace_back(name, c.file);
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

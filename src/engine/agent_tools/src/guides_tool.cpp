// The guides tool: the engine's guides are `.guide` folders (their guide.md) anywhere under
// /vorn/source, found live, plus the README of every asset type as types/<name>.
#include "engine_code.hpp"

#include <vorn_log/log.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <algorithm>
#include <map>

namespace vorn::engine {
namespace {

// Deepest level walk will list, counting /vorn/source itself as 0. A folder twelve levels down is
// still listed; its subfolders are entered at depth 13 and return at once, which also ends the
// recursion should the tree loop back on itself.
constexpr int kMaxDepth = 12;

// Lowers byte by byte, so the result has the same length as the input. The cast to unsigned char
// matters: passing a negative char to std::tolower is undefined, and UTF-8 text contains such
// bytes where char is signed.
std::string guides_tool_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool guides_tool_ends_with(std::string_view text, std::string_view suffix) {
    // The length test comes first because the subtraction would wrap around for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Identity -> VFS path of the guide's text.
using GuideMap = std::map<std::string, std::string>;

// Takes a guide folder's path with the .guide suffix already removed. Everything up to the last
// /docs/ goes, so /vorn/source/libs/@builtin/docs/topics/physics becomes topics/physics; without a
// docs folder just the root is cut, and /vorn/source/combat/intro becomes combat/intro. Two
// folders can therefore share one identity.
std::string identity_of(const std::string& folder) {
    std::string rel = folder;
    if (std::size_t docs = rel.rfind("/docs/"); docs != std::string::npos)
        rel = rel.substr(docs + 6);
    else if (rel.rfind("/vorn/source/", 0) == 0)
        rel = rel.substr(13);
    return rel;
}

void walk(vfs::SceneVfs& vfs, const std::string& dir, int depth, GuideMap& guides) {
    if (depth > kMaxDepth) return;
    auto names = vfs.list_dir(dir);
    // A folder that can't be listed ends its branch quietly; the rest of the tree is still
    // searched.
    if (!names) return;
    for (const std::string& raw : *names) {
        std::string name = raw;
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        if (name.empty() || name.front() == '.') continue;
        const std::string path = dir + "/" + name;
        if (!vfs.is_dir(path)) continue;
        if (guides_tool_ends_with(name, ".guide")) {
            std::string id = identity_of(path.substr(0, path.size() - 6));
            // emplace keeps the first entry for an identity, so when two folders share one,
            // listing order decides which is served. A .guide folder is a leaf even without a
            // guide.md: the walk doesn't look inside it.
            if (vfs.exists(path + "/guide.md")) guides.emplace(id, path + "/guide.md");
            continue;
        }
        // The key comes from the folder name alone, wherever the folder lies: material.assetType
        // gives types/material.
        if (guides_tool_ends_with(name, ".assetType")) {
            if (vfs.exists(path + "/README.md"))
                guides.emplace("types/" + name.substr(0, name.size() - 10), path + "/README.md");
            continue;
        }
        walk(vfs, path, depth + 1, guides);
    }
}

bool is_readme_path(std::string_view id) {
    return id == "readme" || guides_tool_ends_with(id, "/readme");
}

// Order matters: .md goes before .guide, so /topics/physics.guide.md ends as topics/physics. A
// path of slashes alone ends empty, which guides_tool treats as no path given.
std::string normalise(std::string path) {
    while (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    if (guides_tool_ends_with(path, ".md")) path.resize(path.size() - 3);
    if (guides_tool_ends_with(path, ".guide")) path.resize(path.size() - 6);
    return path;
}

std::optional<std::string> read_text(vfs::SceneVfs& vfs, const std::string& path) {
    auto bytes = vfs.read(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// A missing or non-integer value yields the fallback; otherwise the number is forced into 0 to
// maximum. With a maximum of 50, 80 becomes 50 and -3 becomes 0.
int integer_arg(const Json& args, const char* key, int fallback, int maximum) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return fallback;
    return std::clamp(it->get<int>(), 0, maximum);
}

}  // namespace

// One mode is chosen per call, in this order: list, query, path, index. Thus path together with
// query isn't a fetch but a prefix filter on the search. The guide map is rebuilt from the file
// system on each call, so no cache needs refreshing when guides change.
mcp::ToolResult guides_tool(const nlohmann::json& arguments,
                            const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    const Json& args = object_arguments(arguments);
    if (!scene_vfs) return mcp::tool_result_error("VFS not available");
    GuideMap guides;
    walk(*scene_vfs, "/vorn/source", 0, guides);

    std::vector<std::string> ids;
    for (const auto& entry : guides)
        ids.push_back(entry.first);

    if (args.value("list", false) == true)
        return json_result({{"kind", "list"},
                            {"count", ids.size()},
                            {"readme", "(no args -> guide index, README listed first)"},
                            {"paths", ids}});

    const std::string path = args.contains("path") && args["path"].is_string()
                                 ? normalise(args["path"].get<std::string>())
                                 : "";
    const std::string query =
        args.contains("query") && args["query"].is_string() ? args["query"].get<std::string>() : "";

    if (!query.empty()) {
        std::vector<std::string> words;
        std::string word;
        // The added space flushes the last word; without it "rigid body" would yield just rigid. A
        // query of blanks yields no words, so each guide scores zero terms and the match list is
        // empty.
        for (char c : guides_tool_lower(query) + " ") {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!word.empty()) words.push_back(std::move(word));
                word.clear();
            } else {
                word += c;
            }
        }
        const int context_lines = integer_arg(args, "context_lines", 2, 10);
        // terms counts the query words found anywhere in the guide; hits adds up, line by line,
        // how many query words that line holds.
        struct Match {
            std::string id;
            bool readme;
            int terms = 0, hits = 0;
            Json snippets = Json::array();
        };
        std::vector<Match> matches;
        for (const auto& [id, file] : guides) {
            // A plain character prefix, not a folder match: top lets topics/physics through.
            if (!path.empty() && id.rfind(path, 0) != 0) continue;
            auto text = read_text(*scene_vfs, file);
            if (!text) continue;
            std::string lowered = guides_tool_lower(*text);
            Match match{id, is_readme_path(id) && id == "readme"};
            for (const std::string& w : words)
                if (lowered.find(w) != std::string::npos) ++match.terms;
            if (match.terms == 0) continue;
            std::vector<std::string> lines;
            std::size_t start = 0;
            // Running to size() inclusive closes the last line when the text lacks a final
            // newline.
            for (std::size_t i = 0; i <= text->size(); ++i)
                if (i == text->size() || (*text)[i] == '\n') {
                    lines.push_back(text->substr(start, i - start));
                    start = i + 1;
                }
            for (std::size_t n = 0; n < lines.size(); ++n) {
                std::string l = guides_tool_lower(lines[n]);
                int line_hits = 0;
                for (const std::string& w : words)
                    if (l.find(w) != std::string::npos) ++line_hits;
                if (line_hits == 0) continue;
                match.hits += line_hits;
                // Snippets stop at three, but the loop goes on because hits feeds the ranking.
                if (match.snippets.size() < 3) {
                    std::string excerpt;
                    std::size_t from =
                        n >= static_cast<std::size_t>(context_lines) ? n - context_lines : 0;
                    std::size_t to = std::min(lines.size(), n + context_lines + 1);
                    for (std::size_t k = from; k < to; ++k)
                        excerpt += lines[k] + "\n";
                    match.snippets.push_back({{"line", n + 1}, {"excerpt", excerpt}});
                }
            }
            matches.push_back(std::move(match));
        }
        // Breadth beats frequency: a guide with two words matched and 2 hits ranks above one with
        // a single word and 40 hits. Identities are unique, so the last test settles the remaining
        // ties.
        std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
            if (a.terms != b.terms) return a.terms > b.terms;
            if (a.hits != b.hits) return a.hits > b.hits;
            if (a.readme != b.readme) return a.readme;
            return a.id < b.id;
        });
        const std::size_t limit = static_cast<std::size_t>(integer_arg(args, "limit", 10, 50));
        Json listed = Json::array();
        for (const Match& m : matches) {
            if (listed.size() == limit) break;
            Json row{{"hits", m.hits}, {"terms_matched", m.terms}, {"snippets", m.snippets}};
            if (m.readme)
                row["source"] = "readme";
            else
                row["source"] = "guide", row["path"] = m.id;
            listed.push_back(std::move(row));
        }
        // match_count is the number of rows after the limit, not the number of guides that
        // matched.
        return json_result({{"kind", "search"},
                            {"query", query},
                            {"scope", path.empty() ? Json() : Json(path)},
                            {"match_count", listed.size()},
                            {"matches", listed}});
    }

    if (!path.empty()) {
        std::vector<std::string> candidates;
        // An exact identity wins outright, so readme isn't ambiguous when combat/readme exists as
        // well.
        if (guides.count(path)) {
            candidates = {path};
        } else {
            // Short names match whole trailing segments: physics finds topics/physics, sics
            // doesn't. For an identity without a slash, rfind gives npos and adding 1 wraps to 0,
            // so the whole identity is compared.
            for (const std::string& id : ids)
                if (guides_tool_ends_with(id, "/" + path) || id.substr(id.rfind('/') + 1) == path)
                    candidates.push_back(id);
        }
        if (candidates.size() > 1) {
            std::string list;
            for (const std::string& c : candidates)
                list += (list.empty() ? "" : ", ") + c;
            return mcp::tool_result_error("guide '" + path +
                                          "' is ambiguous \u2014 matches multiple `.guide` "
                                          "assets: " +
                                          list + ". Pass a longer prefix to disambiguate.");
        }
        if (candidates.empty()) {
            std::vector<std::pair<int, std::string>> scored;
            const std::string wanted = guides_tool_lower(path);
            for (const std::string& id : ids) {
                // Scoring for suggestions: 100 if the whole wanted path occurs in the identity,
                // plus 10 for each of its segments that does. topics/phys scores 120 against
                // topics/physics and 10 against topics/audio.
                int score = guides_tool_lower(id).find(wanted) != std::string::npos ? 100 : 0;
                std::size_t s = 0;
                for (std::size_t i = 0; i <= wanted.size(); ++i)
                    if (i == wanted.size() || wanted[i] == '/') {
                        std::string segment = wanted.substr(s, i - s);
                        if (!segment.empty() &&
                            guides_tool_lower(id).find(segment) != std::string::npos)
                            score += 10;
                        s = i + 1;
                    }
                if (score > 0) scored.emplace_back(score, id);
            }
            std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
                if (a.first != b.first) return a.first > b.first;
                return a.second < b.second;
            });
            std::string text = "guide '" + path + "' not found.";
            if (!scored.empty()) {
                std::string list;
                for (std::size_t i = 0; i < scored.size() && i < 5; ++i)
                    list += (i ? ", " : "") + scored[i].second;
                text += " Did you mean: " + list + "?";
            }
            text += " Call guides with no arguments for the index.";
            return mcp::tool_result_error(text);
        }
        // The candidate is a key of the map, so operator[] finds it and inserts nothing.
        const std::string& file = guides[candidates.front()];
        // Read here, not through read_text, because that drops the error message reported below.
        auto bytes = scene_vfs->read(file);
        if (!bytes)
            return mcp::tool_result_error("failed to read guide '" + path + "' at " + file + ": " +
                                          bytes.error().message);
        return json_result({{"kind", "guide"},
                            {"path", candidates.front()},
                            {"vfs_path", file},
                            {"content", std::string(bytes->begin(), bytes->end())}});
    }

    std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        if (is_readme_path(a) != is_readme_path(b)) return is_readme_path(a);
        return a < b;
    });
    return json_result({{"kind", "index"},
                        {"count", ids.size()},
                        {"read_first", "readme"},
                        {"hint",
                         "Read the README first: guides { path = \"readme\" }. Then fetch "
                         "any guide by its path, or search them all with `query`."},
                        {"guides", ids}});
}

}  // namespace vorn::engine

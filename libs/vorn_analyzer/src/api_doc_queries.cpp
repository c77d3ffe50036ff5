#include "vorn_analyzer/api_doc_queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "text.hpp"
#include "vorn_log/log.hpp"

namespace vorn::analyzer {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool contains_all(std::string_view haystack, const std::vector<std::string>& terms) {
    return std::all_of(terms.begin(), terms.end(),
                       [&](const std::string& t) { return contains(haystack, t); });
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

std::string_view namespace_key(std::string_view path) {
    constexpr std::string_view globals = "globals/";
    if (text::starts_with(path, globals)) {
        auto rest = path.substr(globals.size());
        auto slash = rest.find('/');
        return slash == std::string_view::npos ? std::string_view("globals")
                                               : rest.substr(0, slash);
    }
    return path.substr(0, path.find('/'));
}

// The first record whose path is `wanted`, exactly or else ignoring ASCII case.
template <class Keep>
std::optional<std::size_t> find_path(std::span<const ApiDocView> docs, std::string_view wanted,
                                     Keep keep) {
    for (std::size_t i = 0; i < docs.size(); ++i)
        if (keep(docs[i]) && docs[i].path == wanted) return i;
    for (std::size_t i = 0; i < docs.size(); ++i)
        if (keep(docs[i]) && equals_ignoring_case(docs[i].path, wanted)) return i;
    return std::nullopt;
}

// The text after `open` up to the next `close`, when both are there.
std::optional<std::string> quoted_after(std::string_view text, std::size_t open, char close) {
    auto end = text.find(close, open);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(open, end - open));
}

std::optional<std::string> global_from_signature(std::string_view signature) {
    constexpr std::string_view word = "global '";
    for (auto at = signature.find(word); at != std::string_view::npos;
         at = signature.find(word, at + 1)) {
        char before = at > 0 ? signature[at - 1] : ' ';
        bool word_start = !((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                            (before >= '0' && before <= '9') || before == '_');
        if (word_start) return quoted_after(signature, at + word.size(), '\'');
    }
    constexpr std::string_view tail = " (global)";
    if (text::ends_with(signature, tail)) {
        return std::string(text::trim(signature.substr(0, signature.size() - tail.size())));
    }
    return std::nullopt;
}

}  // namespace

std::string_view api_doc_entry_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<ApiNamespaceSummary> api_doc_namespaces(std::span<const ApiDocView> docs) {
    std::map<std::string, ApiNamespaceSummary, std::less<>> by_key;
    for (const auto& doc : docs) {
        auto key = namespace_key(doc.path);
        if (key.empty()) continue;
        auto found = by_key.find(key);
        if (found == by_key.end())
            found = by_key.emplace(std::string(key), ApiNamespaceSummary{std::string(key)}).first;
        auto& summary = found->second;
        ++summary.method_count;
        (doc.internal ? summary.has_internal : summary.has_public) = true;
    }
    std::vector<ApiNamespaceSummary> out;
    out.reserve(by_key.size());
    for (auto& [key, summary] : by_key)
        out.push_back(std::move(summary));
    return out;
}

std::vector<std::size_t> docs_under_namespace(std::span<const ApiDocView> docs,
                                              std::string_view ns) {
    while (!ns.empty() && ns.back() == '/')
        ns.remove_suffix(1);
    // No namespace names nothing; "" would otherwise select the odd paths that start with "/".
    if (ns.empty()) return {};
    std::string plain = std::string(ns) + "/";
    std::string global = "globals/" + plain;
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < docs.size(); ++i)
        if (text::starts_with(docs[i].path, plain) || text::starts_with(docs[i].path, global))
            out.push_back(i);
    std::stable_sort(out.begin(), out.end(),
                     [&](std::size_t a, std::size_t b) { return docs[a].path < docs[b].path; });
    return out;
}

std::optional<std::size_t> describe_api_doc(std::span<const ApiDocView> docs,
                                            std::string_view path) {
    if (path.empty()) return std::nullopt;
    auto any = [](const ApiDocView&) { return true; };
    if (auto found = find_path(docs, path, any)) return found;
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto head = path.substr(0, slash);
    auto tail = path.substr(slash + 1);
    if (head.size() > 2 && text::starts_with(head, "__")) {
        std::string hidden = std::string(head.substr(2)) + "/" + std::string(tail);
        auto internal = [](const ApiDocView& doc) { return doc.internal; };
        if (auto found = find_path(docs, hidden, internal)) return found;
    }
    if (!text::starts_with(head, "native_")) {
        std::string native = "native_" + std::string(path);
        if (auto found = find_path(docs, native, any)) return found;
    }
    return std::nullopt;
}

std::size_t api_search_limit(std::optional<double> limit) {
    if (!limit || !std::isfinite(*limit) || *limit < 0) return api_search_default_limit;
    // 2^64 and beyond do not fit; they ask for everything there is.
    if (*limit >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(*limit);
}

std::vector<std::size_t> search_api_docs(std::span<const ApiDocView> docs, std::string_view query,
                                         std::size_t limit) {
    auto trimmed = text::trim(query);
    if (trimmed.empty()) {
        VORN_WARN(
            "[lsp.search] the query is blank, so no term was searched for and the result "
            "is empty for that reason. Pass a substring to match, or list the surface with "
            "lsp.namespaces() and lsp.methods(namespace).");
        return {};
    }
    std::string q = lowered(trimmed);
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < q.size();) {
        while (i < q.size() && text::is_space(q[i]))
            ++i;
        std::size_t start = i;
        while (i < q.size() && !text::is_space(q[i]))
            ++i;
        if (i > start) terms.push_back(q.substr(start, i - start));
    }

    std::vector<std::pair<int, std::size_t>> matches;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        std::string path = lowered(docs[i].path);
        std::string signature = lowered(docs[i].signature);
        std::string description = lowered(docs[i].description);
        int score = 0;
        if (contains(path, q))
            score = 6;
        else if (contains_all(path, terms))
            score = 5;
        else if (contains(signature, q))
            score = 4;
        else if (contains_all(signature, terms))
            score = 3;
        else if (contains(description, q))
            score = 2;
        else if (std::all_of(terms.begin(), terms.end(), [&](const std::string& t) {
                     return contains(path, t) || contains(signature, t) || contains(description, t);
                 }))
            score = 1;
        if (score > 0) matches.emplace_back(score, i);
    }
    std::stable_sort(matches.begin(), matches.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return docs[a.second].path < docs[b.second].path;
    });
    if (limit != 0 && matches.size() > limit) matches.resize(limit);

    std::size_t after_limit = matches.size();
    std::size_t total = 0;
    std::size_t kept = matches.size();
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const auto& doc = docs[matches[i].second];
        std::size_t cost =
            saturating_add(saturating_add(saturating_add(doc.path.size(), doc.signature.size()),
                                          doc.description.size()),
                           16);
        total = saturating_add(total, cost);
        if (i > 0 && total > api_search_char_budget) {
            kept = i;
            break;
        }
    }
    if (kept < after_limit) {
        VORN_WARN(
            "[lsp.search] '{}' matched {} entries; returning the first {} to stay inside "
            "the {}-character result budget. The list is INCOMPLETE \xe2\x80\x94 narrow the "
            "query, or page with opts.limit, rather than reading this as every match.",
            query, after_limit, kept, api_search_char_budget);
        matches.resize(kept);
    }
    std::vector<std::size_t> out;
    out.reserve(matches.size());
    for (const auto& match : matches)
        out.push_back(match.second);
    return out;
}

std::vector<ApiModuleSummary> api_doc_modules(std::span<const ApiDocView> docs) {
    constexpr std::string_view prefix = "modules/";
    std::map<std::string, ApiModuleSummary, std::less<>> modules;
    for (const auto& doc : docs) {
        if (!text::starts_with(doc.path, prefix)) continue;
        auto rest = doc.path.substr(prefix.size());
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        auto name = rest.substr(0, slash);
        auto member = rest.substr(slash + 1);
        auto found = modules.find(name);
        if (found == modules.end()) {
            ApiModuleSummary fresh;
            fresh.name = std::string(name);
            fresh.path = std::string(prefix) + fresh.name;
            found = modules.emplace(fresh.name, std::move(fresh)).first;
        }
        auto& module = found->second;
        if (member != "README") {
            ++module.method_count;
            continue;
        }
        module.description = std::string(doc.description);
        constexpr std::string_view require_open = "require(\"";
        if (auto at = doc.signature.find(require_open); at != std::string_view::npos)
            module.require_path = quoted_after(doc.signature, at + require_open.size(), '"');
        module.global = global_from_signature(doc.signature);
    }
    std::vector<ApiModuleSummary> out;
    out.reserve(modules.size());
    for (auto& [name, module] : modules)
        out.push_back(std::move(module));
    return out;
}

std::vector<std::size_t> docs_by_kind(std::span<const ApiDocView> docs, std::uint8_t kind) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < docs.size(); ++i)
        if (docs[i].kind == kind) out.push_back(i);
    return out;
}

std::vector<ToolDocSummary> list_tool_docs(const ListToolDir& list) {
    std::vector<ToolDocSummary> tools;
    std::vector<std::pair<std::string, std::string>> stack{{std::string(tool_docs_root), ""}};
    while (!stack.empty()) {
        auto [dir, relative] = std::move(stack.back());
        stack.pop_back();
        auto entries = list(dir);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            std::string child_relative =
                relative.empty() ? entry.name : relative + "/" + entry.name;
            std::string child_path =
                text::ends_with(dir, "/") ? dir + entry.name : dir + "/" + entry.name;
            if (entry.is_dir) {
                stack.emplace_back(std::move(child_path), std::move(child_relative));
                continue;
            }
            ToolDocSummary tool;
            auto slash = child_relative.rfind('/');
            if (slash == std::string::npos) {
                tool.name = child_relative;
            } else {
                tool.category = child_relative.substr(0, slash);
                tool.name = child_relative.substr(slash + 1);
            }
            tool.path = std::move(child_relative);
            tools.push_back(std::move(tool));
        }
    }
    std::stable_sort(
        tools.begin(), tools.end(),
        [](const ToolDocSummary& a, const ToolDocSummary& b) { return a.path < b.path; });
    return tools;
}

std::optional<std::string> tool_doc_path(std::string_view tool) {
    if (tool.empty()) return std::nullopt;
    while (!tool.empty() && tool.front() == '/')
        tool.remove_prefix(1);
    // The name comes from scripts and agents: it must not reach documents outside the tree.
    for (std::size_t start = 0; start <= tool.size();) {
        auto end = tool.find('/', start);
        if (end == std::string_view::npos) end = tool.size();
        if (tool.substr(start, end - start) == "..") return std::nullopt;
        start = end + 1;
    }
    return std::string(tool_docs_root) + "/" + std::string(tool);
}

}  // namespace vorn::analyzer

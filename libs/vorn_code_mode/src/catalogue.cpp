#include "vorn_code_mode/registry.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vorn::code_mode {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool contains_word(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + 1)) {
        bool before = at > 0 && is_word_char(text[at - 1]);
        bool after = at + word.size() < text.size() && is_word_char(text[at + word.size()]);
        if (!before && !after) return true;
    }
    return false;
}

std::vector<std::string> tokens_of(std::string_view query) {
    std::vector<std::string> tokens;
    std::string current;
    for (char c : query) {
        if (is_word_char(c)) {
            current += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!current.empty()) {
            tokens.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

}  // namespace

std::string ToolboxRegistry::purpose(std::string_view toolbox) const {
    auto it = purposes_.find(toolbox);
    return it == purposes_.end() ? std::string() : it->second;
}

std::string readme_purpose(std::string_view readme) {
    std::size_t pos = 0;
    while (pos < readme.size()) {
        std::size_t end = readme.find('\n', pos);
        if (end == std::string_view::npos) end = readme.size();
        std::string_view line = readme.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        if (!line.empty() && line.front() != '#') return std::string(line);
    }
    return "";
}

std::vector<ToolboxRow> toolbox_overview(const ToolboxRegistry& registry) {
    std::vector<ToolboxRow> rows;
    for (const auto& [toolbox, indices] : registry.by_toolbox()) {
        if (registry.hidden_toolboxes().count(toolbox)) continue;
        std::set<std::string_view> leaves;
        for (std::size_t index : indices)
            if (index < registry.functions().size())
                leaves.insert(registry.functions()[index].name);
        rows.push_back({toolbox, registry.purpose(toolbox), leaves.size()});
    }
    return rows;
}

std::vector<const ApiFunctionDef*> search_functions(const ToolboxRegistry& registry,
                                                    std::string_view query,
                                                    const std::optional<std::string>& toolbox,
                                                    std::size_t limit) {
    limit = std::max<std::size_t>(limit, 1);
    std::vector<const ApiFunctionDef*> candidates;
    for (const auto& [box, indices] : registry.by_toolbox()) {
        if (registry.hidden_toolboxes().count(box)) continue;
        if (toolbox && box != *toolbox) continue;
        for (std::size_t index : indices)
            if (index < registry.functions().size())
                candidates.push_back(&registry.functions()[index]);
    }
    auto by_name = [](const ApiFunctionDef* a, const ApiFunctionDef* b) {
        return a->name < b->name;
    };
    std::vector<std::string> tokens = tokens_of(query);
    if (tokens.empty()) {
        std::stable_sort(candidates.begin(), candidates.end(), by_name);
        if (candidates.size() > limit) candidates.resize(limit);
        return candidates;
    }
    struct Lowered {
        std::string name, description, tags;
    };
    std::vector<Lowered> lowered;
    for (const ApiFunctionDef* def : candidates) {
        std::string tags;
        for (const std::string& tag : def->tags)
            tags += (tags.empty() ? "" : " ") + lower(tag);
        lowered.push_back({lower(def->name), lower(def->description), std::move(tags)});
    }
    const double n = static_cast<double>(candidates.size());
    std::vector<double> scores(candidates.size(), 0.0);
    for (const std::string& token : tokens) {
        std::vector<double> weights(candidates.size(), 0.0);
        std::size_t df = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            double w = 0;
            if (lowered[i].name.find(token) != std::string::npos) w += 10;
            if (contains_word(lowered[i].description, token)) w += 3;
            if (contains_word(lowered[i].tags, token)) w += 2;
            weights[i] = w;
            if (w > 0) ++df;
        }
        double rarity = std::log((n + 1) / (static_cast<double>(df) + 1)) + 1;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            scores[i] += weights[i] * rarity * rarity;
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (scores[i] > 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (scores[a] != scores[b]) return scores[a] > scores[b];
        return candidates[a]->name < candidates[b]->name;
    });
    std::vector<const ApiFunctionDef*> hits;
    for (std::size_t i : order) {
        if (hits.size() == limit) break;
        hits.push_back(candidates[i]);
    }
    return hits;
}

std::string search_summary(std::string_view query, const std::optional<std::string>& toolbox,
                           std::size_t shown, std::size_t total) {
    std::string cut = shown < total ? " (showing top " + std::to_string(shown) + " of " +
                                          std::to_string(total) + ")"
                                    : "";
    if (tokens_of(query).empty() && toolbox)
        return std::to_string(total) + " tool(s) in toolbox `" + *toolbox + "`" + cut + ".";
    return std::to_string(total) + " tool(s) matched '" + std::string(query) + "'" + cut + ".";
}

}  // namespace vorn::code_mode

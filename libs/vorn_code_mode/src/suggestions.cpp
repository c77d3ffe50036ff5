// Workflow tool suggestions: the identifiers of code an agent ran by hand, matched against the
// library and run-time tools of the registry, so that a validated tool doing the same job can
// be offered once.
#include "vorn_code_mode/registry.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace vorn::code_mode {
namespace {

// Entries must be lower case, because words_of looks a word up after lowering it. The declared
// size has to grow with the list, as an extra entry does not compile. Words under three characters
// need no entry, since words_of drops those by length.
constexpr std::array<std::string_view, 62> kStopWords = {
    "and",    "break",   "continue",     "else",         "elseif", "end",    "export",
    "false",  "for",     "function",     "local",        "nil",    "not",    "repeat",
    "return", "then",    "true",         "type",         "until",  "while",  "table",
    "insert", "remove",  "concat",       "pairs",        "ipairs", "next",   "pcall",
    "xpcall", "print",   "tostring",     "tonumber",     "typeof", "select", "error",
    "assert", "require", "setmetatable", "getmetatable", "rawget", "rawset", "string",
    "math",   "format",  "warn",         "task",         "spawn",  "self",   "args",
    "data",   "result",  "results",      "value",        "item",   "items",  "list",
    "index",  "count",   "name",         "names",        "opts",   "options"};

// The cast to unsigned char is required: std::tolower is undefined for a negative char, which the
// bytes of UTF-8 text are where char is signed.
std::string suggestions_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The long bracket opening at `i` ("[", any "=", "["): its level, or -1.
int long_bracket_level(std::string_view code, std::size_t i) {
    // blank_code calls this just past a "--", which may be the end of the code, so the bounds test
    // has to come first.
    if (i >= code.size() || code[i] != '[') return -1;
    std::size_t j = i + 1;
    while (j < code.size() && code[j] == '=')
        ++j;
    // The level is the number of "=" signs: "[[" gives 0 and "[==[" gives 2 (j stops at i + 3).
    // "[1]" and "[=x" give -1, so ordinary indexing is not taken for a string.
    return j < code.size() && code[j] == '[' ? static_cast<int>(j - i - 1) : -1;
}

// Blanks from `i` through the close of a long bracket of `level`; the index after it.
std::size_t blank_long(std::string& out, std::string_view code, std::size_t i, int level) {
    // Level 2 closes with "]==]" alone, so a "]]" inside such a bracket does not end it.
    const std::string close = "]" + std::string(static_cast<std::size_t>(level), '=') + "]";
    // The search begins behind the opening bracket, which is 2 + level characters long. A bracket
    // left unclosed blanks everything up to the end of the code.
    std::size_t end = code.find(close, i + 2 + static_cast<std::size_t>(level));
    end = end == std::string_view::npos ? code.size() : end + close.size();
    // `out` and `code` have the same length, so an index means the same place in both. Newlines
    // stay, which keeps the line structure.
    for (std::size_t k = i; k < end; ++k)
        if (out[k] != '\n') out[k] = ' ';
    return end;
}

// Overwrites comments and strings with spaces so that prose and literals do not count as
// identifiers. Decisions are read from `code` and written to `out`, so what is already blanked
// cannot change how later characters are read.
std::string blank_code(std::string_view code) {
    std::string out(code);
    std::size_t i = 0;
    while (i < code.size()) {
        char c = code[i];
        if (c == '-' && i + 1 < code.size() && code[i + 1] == '-') {
            out[i] = out[i + 1] = ' ';
            i += 2;
            // "--[[" opens a block comment that may span lines; a "--" without a long bracket runs
            // to the end of its line.
            if (int level = long_bracket_level(code, i); level >= 0) {
                i = blank_long(out, code, i, level);
            } else {
                while (i < code.size() && code[i] != '\n')
                    out[i++] = ' ';
            }
        } else if (int level = long_bracket_level(code, i); level >= 0) {
            i = blank_long(out, code, i, level);
        } else if (c == '"' || c == '\'') {
            out[i++] = ' ';
            // A newline ends the string even without a closing quote, so a stray quote blanks the
            // rest of its own line and no more.
            while (i < code.size() && code[i] != '\n') {
                // A backslash takes the next character with it, so \" does not close the string. A
                // newline after the backslash is left for the loop condition to see.
                if (code[i] == '\\') {
                    out[i++] = ' ';
                    if (i < code.size() && code[i] != '\n') out[i++] = ' ';
                    continue;
                }
                const bool closing = code[i] == c;
                out[i++] = ' ';
                if (closing) break;
            }
        } else {
            ++i;
        }
    }
    return out;
}

// Gives the distinct identifiers in order of first appearance, lowered. "local pos =
// getPosition(part)" gives "pos", "getposition" and "part", since "local" is a stop word.
std::vector<std::string> words_of(std::string_view code) {
    const std::string blanked = blank_code(code);
    std::vector<std::string> words;
    std::string current;
    auto flush = [&] {
        if (current.size() >= 3) {
            std::string word = suggestions_lower(current);
            if (std::find(kStopWords.begin(), kStopWords.end(), word) == kStopWords.end() &&
                std::find(words.begin(), words.end(), word) == words.end())
                words.push_back(std::move(word));
        }
        current.clear();
    };
    for (char c : blanked) {
        // Underscores and bytes from 0x80 up belong to a word, so snake_case names stay whole and
        // a multi-byte character is not cut apart.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
            static_cast<unsigned char>(c) >= 0x80)
            current += c;
        else
            flush();
    }
    // A word that reaches the end of the code has no separator behind it to flush it.
    flush();
    return words;
}

// Splits at separators and before capitals, lowering the pieces: "combat.applyDamage" gives
// "combat", "apply" and "damage". A run of capitals falls apart, so "HTTPGet" gives "h", "t", "t",
// "p" and "get".
std::vector<std::string> name_parts(std::string_view name) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : name) {
        if (c == '-' || c == '.' || c == '_') {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
            continue;
        }
        if (std::isupper(static_cast<unsigned char>(c)) && !current.empty()) {
            parts.push_back(std::move(current));
            current.clear();
        }
        current += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

// Expects `word` already lowered and compares whole tags and whole name parts. "position" matches
// "world.getPosition" while "getposition" does not; the looser substring search belongs to the
// scoring in suggest_workflow_tools.
bool matches(const ApiFunctionDef& def, const std::string& word) {
    for (const std::string& tag : def.tags)
        if (suggestions_lower(tag) == word) return true;
    for (const std::string& part : name_parts(def.name))
        if (part == word) return true;
    return false;
}

// Turns a definition into the text shown to the agent: "combat.applyDamage" becomes use_tool {
// toolbox = "combat", tool = "applyDamage" }. The split is at the first dot, and a name without
// one gets an empty toolbox.
ToolSuggestion suggestion_of(const ApiFunctionDef& def) {
    ToolSuggestion s;
    const std::size_t dot = def.name.find('.');
    const std::string toolbox = dot == std::string::npos ? "" : def.name.substr(0, dot);
    const std::string tool = dot == std::string::npos ? def.name : def.name.substr(dot + 1);
    s.call = "use_tool { toolbox = \"" + toolbox + "\", tool = \"" + tool + "\" }";
    const std::size_t paren = def.signature.find('(');
    const std::string head = def.signature.substr(0, paren);
    // The dot is searched for in front of the parenthesis alone, so "combat.hit(p: Enum.X)"
    // becomes "hit(p: Enum.X)" and the dot in the type is left be.
    const std::size_t last_dot = head.rfind('.');
    s.signature = (last_dot == std::string::npos ? head : head.substr(last_dot + 1)) +
                  (paren == std::string::npos ? "" : def.signature.substr(paren));
    auto trim = [](std::string_view t) {
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
            t.remove_prefix(1);
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
            t.remove_suffix(1);
        return std::string(t);
    };
    // Fallback for a description without a non-blank piece, such as one made of dots.
    std::string line = trim(def.description);
    std::size_t start = 0;
    // The index runs one past the last character so that the end of the text closes the final
    // piece too.
    for (std::size_t i = 0; i <= def.description.size(); ++i)
        if (i == def.description.size() || def.description[i] == '\n' ||
            def.description[i] == '.') {
            std::string piece = trim(std::string_view(def.description).substr(start, i - start));
            start = i + 1;
            if (!piece.empty()) {
                line = piece;
                break;
            }
        }
    std::size_t chars = 0, cut = line.size();
    // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). The cut falls at the
    // first byte of the 141st, so 140 characters stay and none is split; a line of exactly 140
    // gets no ellipsis.
    for (std::size_t i = 0; i < line.size(); ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && chars++ == 140) {
            cut = i;
            break;
        }
    s.one_liner = cut < line.size() ? line.substr(0, cut) + "\u2026" : line;
    return s;
}

}  // namespace

std::vector<ToolSuggestion> suggest_workflow_tools(const ToolboxRegistry& registry,
                                                   std::set<std::string>& offered,
                                                   std::string_view code) {
    // Returns one suggestion at most. The words narrow the tools in two steps: a distinctive word
    // has to match a tool before all the words are scored against it.
    const std::vector<std::string> words = words_of(code);
    if (words.empty()) return {};
    std::vector<const ApiFunctionDef*> candidates;
    for (const ApiFunctionDef& def : registry.functions()) {
        if (std::holds_alternative<ToolSourceBuiltin>(def.source)) continue;
        if (const auto* runtime = std::get_if<ToolSourceRuntime>(&def.source);
            runtime && registry.builtin_sources().count(runtime->namespace_name))
            continue;
        // These are pointers into the registry's own list, which must therefore stay unchanged
        // until the function returns.
        candidates.push_back(&def);
    }
    if (candidates.empty()) return {};
    std::vector<std::string> distinctive;
    for (const std::string& word : words) {
        std::size_t n = 0;
        for (const ApiFunctionDef* def : candidates)
            n += matches(*def, word) ? 1 : 0;
        // A word shared by three or more candidates says too little about which tool is meant, so
        // it cannot qualify one by itself. It still adds to the score below.
        if (n == 1 || n == 2) distinctive.push_back(word);
    }
    if (distinctive.empty()) return {};
    std::vector<std::pair<const ApiFunctionDef*, double>> kept;
    for (const ApiFunctionDef* def : candidates) {
        if (std::none_of(distinctive.begin(), distinctive.end(),
                         [&](const std::string& w) { return matches(*def, w); }))
            continue;
        const std::string name = suggestions_lower(def->name),
                          signature = suggestions_lower(def->signature),
                          description = suggestions_lower(def->description);
        // Substring hits count here. For "damage" against "combat.applyDamage", the name gives 3
        // and a signature repeating it gives 2, which just reaches the 5.0 needed. A tag and a
        // description hit alone give 3.5 and fall short.
        double score = 0;
        for (const std::string& word : words) {
            if (name.find(word) != std::string::npos) score += 3;
            if (signature.find(word) != std::string::npos) score += 2;
            for (const std::string& tag : def->tags)
                if (suggestions_lower(tag) == word) score += 2.5;
            if (description.find(word) != std::string::npos) score += 1;
        }
        if (score >= 5.0) kept.emplace_back(def, score);
    }
    if (kept.empty()) return {};
    // A stable sort leaves equal scores in registry order, so the same input gives the same
    // choice.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (kept.size() > 8) kept.resize(8);
    // With a best score of 10, a tool at 6.5 is not offered even when the better ones are skipped
    // below.
    const double cutoff = 0.7 * kept.front().second;
    for (const auto& [def, score] : kept) {
        if (score < cutoff) break;
        // Tests the raw code, comments and strings included, for the full name: an agent that
        // already mentions the tool needs no hint.
        if (code.find(def->name) != std::string_view::npos) continue;
        // insert both tests and records the name. A tool offered before gives way to the next one
        // above the cutoff.
        if (!offered.insert(def->name).second) continue;
        return {suggestion_of(*def)};
    }
    return {};
}

std::optional<std::string> workflow_tool_hint(const ToolboxRegistry& registry,
                                              std::set<std::string>& offered,
                                              std::string_view code) {
    // This call records the tool in `offered`, so a hint that the caller discards will not come
    // again while that set is kept.
    std::vector<ToolSuggestion> suggestions = suggest_workflow_tools(registry, offered, code);
    if (suggestions.empty()) return std::nullopt;
    std::string text =
        "\nA validated workflow tool may already do this in one call (call search_tools to "
        "explore):\n";
    for (const ToolSuggestion& s : suggestions)
        text += "  \u2022 " + s.call + " \u2014 " + s.one_liner + "\n    " + s.signature + "\n";
    return text;
}

}  // namespace vorn::code_mode

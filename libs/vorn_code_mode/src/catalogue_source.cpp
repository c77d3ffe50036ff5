// The Luau source of the tool catalogue that scripts read as the global `api_spec`.

#include "vorn_code_mode/registry.hpp"

#include <algorithm>
#include <cctype>

namespace vorn::code_mode {
namespace {

std::string_view rtrim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    return rtrim(text);
}

std::string luau_quoted(std::string_view text) {
    return "\"" + escape_luau_string(text) + "\"";
}

}  // namespace

std::string escape_luau_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

std::string example_in_use_form(std::string_view example) {
    std::string_view text = example;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    auto unchanged = [&] { return std::string(rtrim(example)); };
    if (text.substr(0, 6) != "tools.") return unchanged();
    std::size_t open = text.find('(', 6);
    if (open == std::string_view::npos) return unchanged();
    std::string_view path = text.substr(6, open - 6);
    std::size_t dot = path.find('.');
    if (dot == std::string_view::npos) return unchanged();
    std::string_view toolbox = path.substr(0, dot);
    std::string_view tool = path.substr(dot + 1);
    if (!is_tool_identifier(toolbox) || !is_tool_identifier(tool)) return unchanged();
    int depth = 0;
    bool seen = false;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
            seen = true;
        } else if (text[i] == ')') {
            if (seen && depth == 1) {
                close = i;
                break;
            }
            --depth;
        }
    }
    if (close == std::string_view::npos) return unchanged();
    std::string_view args = trim(text.substr(open + 1, close - open - 1));
    std::string out = "tools.use(\"" + std::string(toolbox) + "\", \"" + std::string(tool) + "\"";
    if (!args.empty()) out += ", " + std::string(args);
    out += ")";
    out += text.substr(close + 1);
    return std::string(rtrim(out));
}

std::string generate_catalogue_source(const ToolboxRegistry& registry) {
    std::string out = "return {\n";
    const auto& functions = registry.functions();
    for (const auto& [toolbox, indices] : registry.by_toolbox()) {
        out += "  [" + luau_quoted(toolbox) + "] = {\n";
        for (std::size_t index : indices) {
            if (index >= functions.size()) continue;
            const ApiFunctionDef& def = functions[index];
            out += "    {\n";
            out += "      name = " + luau_quoted(def.name) + ",\n";
            out += "      signature = " + luau_quoted(def.signature) + ",\n";
            out += "      description = " + luau_quoted(def.description) + ",\n";
            out += "      tags = {";
            for (std::size_t i = 0; i < def.tags.size(); ++i)
                out += (i ? ", " : "") + luau_quoted(def.tags[i]);
            out += "},\n";
            if (!def.examples.empty()) {
                out += "      examples = {\n";
                for (const std::string& example : def.examples)
                    out += "        [==[" + example_in_use_form(example) + "]==],\n";
                out += "      },\n";
            }
            out += "    },\n";
        }
        out += "  },\n";
    }
    out += "}\n";
    return out;
}

}  // namespace vorn::code_mode

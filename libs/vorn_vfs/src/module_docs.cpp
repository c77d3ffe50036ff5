#include "vorn_vfs/module_docs.hpp"

#include <map>
#include <set>

namespace vorn::vfs {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view module_docs_trim(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool module_docs_starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string_view> trimmed_lines(std::string_view source) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        lines.push_back(module_docs_trim(source.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// A header line "--!<word> ...": the words that open a new module-level block.
bool is_header_tag(std::string_view line) {
    if (!module_docs_starts_with(line, "--!")) return false;
    std::string_view tag = line.substr(3);
    std::size_t end = 0;
    while (end < tag.size() && !is_space(tag[end]))
        ++end;
    std::string_view word = tag.substr(0, end);
    return word == "module" || word == "method" || word == "about" || word == "require" ||
           word == "global";
}

void append_line(std::string& text, std::string_view piece) {
    if (!text.empty()) text += '\n';
    text += piece;
}

struct Header {
    ModuleDoc doc;
    bool has_module = false;
};

Header read_header(const std::vector<std::string_view>& lines) {
    Header header;
    ModuleDoc& doc = header.doc;
    std::optional<MethodDoc> method;
    bool in_about = false;
    auto finish_method = [&] {
        if (method) doc.methods.push_back(std::move(*method));
        method.reset();
    };
    for (std::string_view line : lines) {
        if (!line.empty() && !module_docs_starts_with(line, "--")) break;
        if (!module_docs_starts_with(line, "--!")) continue;
        std::string_view t = line.substr(3);
        if (module_docs_starts_with(t, "about")) {
            finish_method();
            doc.about += module_docs_trim(t.substr(5));
            in_about = true;
            continue;
        }
        in_about = in_about && (module_docs_starts_with(t, "  ") || t.empty());
        if (module_docs_starts_with(t, "module ")) {
            finish_method();
            doc.module = module_docs_trim(t.substr(7));
            header.has_module = true;
        } else if (module_docs_starts_with(t, "desc ")) {
            doc.desc += module_docs_trim(t.substr(5));
        } else if (module_docs_starts_with(t, "global ")) {
            doc.global = std::string(module_docs_trim(t.substr(7)));
        } else if (module_docs_starts_with(t, "require ")) {
            doc.require = std::string(module_docs_trim(t.substr(8)));
        } else if (t == "deprecated" || module_docs_starts_with(t, "deprecated ")) {
            if (!method) doc.deprecated = std::string(module_docs_trim(t.substr(10)));
        } else if (module_docs_starts_with(t, "method ")) {
            finish_method();
            method = parse_method_signature(module_docs_trim(t.substr(7)));
        } else if (module_docs_starts_with(t, "  ")) {
            std::string_view c = t.substr(2);
            if (in_about) {
                if (!doc.about.empty()) doc.about += '\n';
                doc.about += c;
            } else {
                std::string& target = method ? method->description : doc.desc;
                if (!target.empty()) target += ' ';
                target += module_docs_trim(c);
            }
        }
    }
    finish_method();
    return header;
}

std::vector<MethodDoc> read_functions(const std::vector<std::string_view>& lines) {
    enum class Target { None, Description, Return, Argument };
    std::string description, returns;
    std::map<std::string, std::string, std::less<>> args;
    std::vector<std::string> examples;
    Target target = Target::None;
    std::string target_arg;
    auto clear = [&] {
        description.clear();
        returns.clear();
        args.clear();
        examples.clear();
        target = Target::None;
    };
    auto target_text = [&]() -> std::string* {
        switch (target) {
            case Target::Description:
                return &description;
            case Target::Return:
                return &returns;
            case Target::Argument:
                return &args[target_arg];
            case Target::None:
                break;
        }
        return nullptr;
    };

    std::vector<MethodDoc> found;
    static constexpr std::string_view kDeclarations[] = {"typed function ", "local typed function ",
                                                         "function ", "local function "};
    for (std::string_view line : lines) {
        if (module_docs_starts_with(line, "--!desc ")) {
            append_line(description, module_docs_trim(line.substr(8)));
            target = Target::Description;
        } else if (module_docs_starts_with(line, "--!arg ")) {
            std::string_view rest = line.substr(7);
            std::size_t space = 0;
            while (space < rest.size() && !is_space(rest[space]))
                ++space;
            if (space == 0 || space >= rest.size()) {
                target = Target::None;
                continue;
            }
            target_arg = std::string(rest.substr(0, space));
            args[target_arg] = std::string(module_docs_trim(rest.substr(space)));
            target = Target::Argument;
        } else if (module_docs_starts_with(line, "--!return ")) {
            append_line(returns, module_docs_trim(line.substr(10)));
            target = Target::Return;
        } else if (module_docs_starts_with(line, "--!example ")) {
            examples.emplace_back(module_docs_trim(line.substr(11)));
            target = Target::None;
        } else if (module_docs_starts_with(line, "--!  ")) {
            if (std::string* text = target_text())
                append_line(*text, module_docs_trim(line.substr(5)));
        } else if (line == "--!") {
            if (std::string* text = target_text(); text && !text->empty() && text->back() != '\n')
                *text += '\n';
        } else if (is_header_tag(line)) {
            clear();
        } else if (line.empty() || module_docs_starts_with(line, "--")) {
            // Blank lines and ordinary comments keep the tags attached.
        } else {
            std::string_view declaration;
            for (std::string_view prefix : kDeclarations)
                if (module_docs_starts_with(line, prefix)) {
                    declaration = module_docs_trim(line.substr(prefix.size()));
                    break;
                }
            if (declaration.empty()) {
                clear();
                continue;
            }
            MethodDoc method = parse_method_signature(declaration);
            if (auto dot = method.name.find('.'); dot != std::string::npos) {
                std::string prefix = method.name.substr(0, dot + 1);
                method.name = method.name.substr(dot + 1);
                if (module_docs_starts_with(method.signature, prefix))
                    method.signature.erase(0, prefix.size());
            }
            for (ParamDoc& param : method.params)
                if (auto it = args.find(param.name); it != args.end())
                    param.description = it->second;
            if (method.returns.type) method.returns.description = returns;
            method.description = description;
            method.examples = examples;
            if (!method.description.empty() || !method.examples.empty() ||
                module_docs_starts_with(line, "typed function "))
                found.push_back(std::move(method));
            clear();
        }
    }
    return found;
}

}  // namespace

MethodDoc parse_method_signature(std::string_view text) {
    text = module_docs_trim(text);
    MethodDoc method;
    std::size_t open = text.find('(');
    method.name = std::string(module_docs_trim(text.substr(0, open)));
    method.signature = std::string(text);
    if (open == std::string_view::npos) return method;

    std::size_t close = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos) return method;

    std::string_view inner = text.substr(open + 1, close - open - 1);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    int nesting = 0;
    for (std::size_t i = 0; i <= inner.size(); ++i) {
        char c = i < inner.size() ? inner[i] : ',';
        if (c == '(' || c == '[' || c == '<' || c == '{') ++nesting;
        if ((c == ')' || c == ']' || c == '>' || c == '}') && nesting > 0) --nesting;
        if (c == ',' && (nesting == 0 || i == inner.size())) {
            pieces.push_back(module_docs_trim(inner.substr(start, i - start)));
            start = i + 1;
        }
    }
    for (std::string_view piece : pieces) {
        if (piece.empty() || piece == "...") continue;
        ParamDoc param;
        std::size_t colon = piece.find(':');
        std::string_view name = module_docs_trim(piece.substr(0, colon));
        param.type = colon == std::string_view::npos
                         ? "any"
                         : std::string(module_docs_trim(piece.substr(colon + 1)));
        if (!name.empty() && name.back() == '?') {
            param.optional = true;
            name = module_docs_trim(name.substr(0, name.size() - 1));
        }
        param.name =
            name.empty() || module_docs_starts_with(name, "...") ? "args" : std::string(name);
        method.params.push_back(std::move(param));
    }

    std::string_view rest = text.substr(close + 1);
    if (std::size_t arrow = rest.find("->"); arrow != std::string_view::npos) {
        std::string_view type = module_docs_trim(rest.substr(arrow + 2));
        if (!type.empty()) method.returns.type = std::string(type);
    }
    return method;
}

std::optional<ModuleDoc> parse_module_doc_comments(std::string_view source) {
    std::vector<std::string_view> lines = trimmed_lines(source);
    Header header = read_header(lines);
    if (!header.has_module) return std::nullopt;
    ModuleDoc doc = std::move(header.doc);
    std::set<std::string> header_names;
    for (const MethodDoc& method : doc.methods)
        header_names.insert(method.name);
    for (MethodDoc& method : read_functions(lines))
        if (!header_names.count(method.name)) doc.methods.push_back(std::move(method));
    return doc;
}

std::vector<ModuleDocEntry> module_doc_entries(const ModuleDoc& doc,
                                               const std::optional<std::string>& library) {
    std::optional<std::string> require;
    if (doc.require) require = library ? *library + "/" + *doc.require : *doc.require;

    std::string signature = doc.module;
    if (require) signature = "require(\"" + *require + "\") -- " + doc.module;
    if (doc.global) {
        if (!require)
            signature = *doc.global + " (global)";
        else
            signature += " (also available as global '" + *doc.global + "')";
    }

    std::string description = doc.desc;
    if (doc.deprecated) {
        std::string note =
            doc.deprecated->empty() ? "DEPRECATED." : "DEPRECATED: " + *doc.deprecated;
        description = description.empty() ? note : note + "\n\n" + description;
    }
    if (!doc.about.empty()) description += "\n\n" + doc.about;
    if (require)
        description += "\n\nUsage: local " + doc.module + " = require(\"" + *require + "\")";
    if (doc.global) description += "\nAlso available as global: " + *doc.global;

    std::vector<ModuleDocEntry> entries;
    entries.push_back(
        {"modules/" + doc.module + "/README", signature, description, {}, std::nullopt, {}});
    for (const MethodDoc& method : doc.methods) {
        std::optional<ReturnDoc> returns;
        if (method.returns.type || !method.returns.description.empty()) returns = method.returns;
        entries.push_back({"modules/" + doc.module + "/" + method.name, method.signature,
                           method.description, method.params, returns, method.examples});
    }
    return entries;
}

}  // namespace vorn::vfs

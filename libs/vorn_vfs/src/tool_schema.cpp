/*
 * Reads tool documentation and definitions with small line scanners instead of a full Luau or YAML
 * parser. For sources, annotation comments are gathered until a function line claims them, and its
 * signature is then parsed and merged with them into one documented function. Definition files go
 * through a separate scanner that follows indentation to decide whether a key belongs to a
 * function or to one of its parameters. Another part derives the toolbox and tool names from a
 * bundle path. All functions work on the text passed in and keep no state between calls.
 */
#include "vorn_vfs/tool_schema.hpp"

#include "text_util.hpp"
#include "vorn_fs/path.hpp"

namespace vorn::vfs {
namespace {

using fs::ends_with;
using fs::starts_with;

bool is_ascii_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Puts one space between pieces, so text continued over several lines reads as one sentence.
void append_text(std::string& target, std::string_view text) {
    if (!target.empty()) target += ' ';
    target.append(text);
}

// Text without a dot is returned whole: "M.run" gives "run", and "run" stays "run".
std::string_view last_dotted_segment(std::string_view text) {
    const auto dot = text.rfind('.');
    return trim(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

std::string_view strip_trailing_question_marks(std::string_view text) {
    while (!text.empty() && text.back() == '?')
        text.remove_suffix(1);
    return trim(text);
}

// Serves two purposes: it collects annotations before their function is known, and it holds the
// finished function afterwards. `qualified` records that the name was written with a dot, which
// later decides whether the function counts as part of the tool.
struct ScannedFunction {
    std::string name;
    bool qualified = false;
    LuauSignature signature;
    std::string description;
    std::vector<std::pair<std::string, std::string>> notes;
    std::string returns;
    std::vector<std::string> examples;
};

// The function a line defines, when it is a function line.
std::optional<ScannedFunction> function_line(std::string_view line) {
    // Handles the assignment form. "M.run = function(x)" splits at the first "=", giving the name
    // "run" and the text after the 8 characters of "function" as its signature. An "==" is a
    // comparison and is passed over. A line that does not fit falls through to the declaration
    // form, since "function M.go() a = 1 end" contains "=" too.
    const auto eq = line.find('=');
    if (eq != std::string_view::npos && (eq + 1 >= line.size() || line[eq + 1] != '=')) {
        const std::string_view left = trim(line.substr(0, eq));
        const std::string_view right = trim(line.substr(eq + 1));
        if (starts_with(right, "function") && !starts_with(left, "local ")) {
            ScannedFunction f;
            f.name = std::string(last_dotted_segment(left));
            f.qualified = contains(left, ".");
            f.signature = parse_luau_signature(trim_start(right.substr(8)));
            if (is_luau_identifier(f.name)) return f;
        }
    }
    // Local functions are not offered as tool functions, in this form or in the assignment form
    // above.
    if (starts_with(line, "local ")) return std::nullopt;
    std::string_view rest = line;
    if (starts_with(rest, "typed ")) rest = trim_start(rest.substr(6));
    if (!starts_with(rest, "function ")) return std::nullopt;
    rest = trim_start(rest.substr(9));
    const auto paren = rest.find('(');
    if (paren == std::string_view::npos) return std::nullopt;
    // The name ends at the first parenthesis, which itself stays in the text given to the
    // signature parser.
    const std::string_view full = trim(rest.substr(0, paren));
    ScannedFunction f;
    f.name = std::string(last_dotted_segment(full));
    f.qualified = contains(full, ".");
    f.signature = parse_luau_signature(rest.substr(paren));
    if (!is_luau_identifier(f.name)) return std::nullopt;
    return f;
}

}  // namespace

std::string_view strip_line_comment(std::string_view text) {
    const auto dashes = text.find("--");
    return dashes == std::string_view::npos ? text : text.substr(0, dashes);
}

// The leading digit is refused separately because digits are allowed in later positions. Reserved
// words are not checked.
bool is_luau_identifier(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    for (char c : text) {
        if (!is_ascii_word_char(c)) return false;
    }
    return true;
}

// Text that does not start with "(" gives an empty signature. If the closing parenthesis is not in
// the text, as when the list runs over several lines, everything after "(" is read as parameters
// and no return type is found.
LuauSignature parse_luau_signature(std::string_view text) {
    LuauSignature out;
    text = trim_start(text);
    if (!starts_with(text, "(")) return out;
    std::string_view params = text.substr(1);
    std::string_view rest;
    int depth = 0;
    // Counting depth keeps a parenthesis inside a type from ending the list. In "(cb: (number) ->
    // string): boolean" the depth goes 1, 2, 1, 0, and ": boolean" remains as the rest.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
            params = text.substr(1, i - 1);
            rest = text.substr(i + 1);
            break;
        }
    }
    std::vector<std::string_view> pieces;
    // Commas split only at level zero: "p: {a: number, b: number}, n: string" gives two pieces,
    // because the first comma is seen at level 1.
    int level = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const char c = params[i];
        if (c == '(' || c == '[' || c == '{' || c == '<') ++level;
        if (c == ')' || c == ']' || c == '}' || c == '>') --level;
        if (c == ',' && level == 0) {
            pieces.push_back(params.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(params.substr(start));
    for (std::string_view piece : pieces) {
        piece = trim(piece);
        if (piece.empty()) continue;
        // A variadic marker, typed or not, sets a flag and does not become a named parameter.
        if (starts_with(piece, "...")) {
            out.variadic = true;
            continue;
        }
        // Splits at the first colon so that later colons stay in the type. Without a colon the
        // substr takes the whole piece as the name.
        const auto colon = piece.find(':');
        std::string_view name = trim(piece.substr(0, colon));
        std::string_view type =
            colon == std::string_view::npos ? std::string_view{} : trim(piece.substr(colon + 1));
        // Must be computed before the question marks are stripped. "x?: number" and "x: number?"
        // both end up as name "x", type "number", optional.
        const bool optional = ends_with(name, "?") || ends_with(type, "?");
        name = strip_trailing_question_marks(name);
        type = strip_trailing_question_marks(type);
        if (name.empty()) continue;
        out.params.push_back({std::string(name), std::string(type), optional});
    }
    rest = trim_start(rest);
    if (starts_with(rest, ":")) {
        const std::string_view type = trim(strip_line_comment(rest.substr(1)));
        if (!type.empty()) out.return_type = std::string(type);
    }
    return out;
}

// Makes two passes: the first walks the lines and attaches annotations to the function line that
// follows them, the second filters the functions and builds their documents. Annotations belong to
// the next function only and are dropped when unrelated code comes between.
std::vector<ToolFunctionDoc> extract_tool_functions(std::string_view source,
                                                    std::string_view toolbox_name,
                                                    std::string_view tool_name) {
    enum class Directive { None, Description, Returns, Argument };
    Directive directive = Directive::None;
    ScannedFunction pending;
    std::vector<ScannedFunction> scanned;

    // Gives the text that a continuation line extends, or null when no directive is open. The
    // pointer into `notes` holds only until that vector changes, so callers use it at once.
    auto target = [&]() -> std::string* {
        switch (directive) {
            case Directive::Description:
                return &pending.description;
            case Directive::Returns:
                return &pending.returns;
            case Directive::Argument:
                return pending.notes.empty() ? nullptr : &pending.notes.back().second;
            case Directive::None:
                return nullptr;
        }
        return nullptr;
    };
    auto pending_is_empty = [&] {
        return pending.description.empty() && pending.notes.empty() && pending.returns.empty() &&
               pending.examples.empty();
    };

    for (std::string_view raw : split_lines(source)) {
        const std::string_view line = trim(raw);
        if (starts_with(line, "--!desc ")) {
            append_text(pending.description, trim(line.substr(8)));
            directive = Directive::Description;
        } else if (starts_with(line, "--!arg ")) {
            const std::string_view rest = trim(line.substr(7));
            std::size_t blank = 0;
            while (blank < rest.size() && !is_blank(rest[blank]))
                ++blank;
            // `rest` is trimmed, so a blank inside it proves that a description follows the name.
            // A bare name adds no note, and the directive is closed so that continuation lines do
            // not extend an earlier argument.
            if (blank < rest.size()) {
                pending.notes.emplace_back(std::string(rest.substr(0, blank)),
                                           std::string(trim_start(rest.substr(blank))));
                directive = Directive::Argument;
            } else {
                directive = Directive::None;
            }
        } else if (starts_with(line, "--!return ")) {
            append_text(pending.returns, trim(line.substr(10)));
            directive = Directive::Returns;
        } else if (starts_with(line, "--!example ")) {
            // Each example is one line. Closing the directive keeps continuation lines out of it.
            pending.examples.emplace_back(trim(line.substr(11)));
            directive = Directive::None;
        } else if (starts_with(line, "--!  ")) {
            if (auto* t = target()) append_text(*t, line.substr(5));
        } else {
            if (starts_with(line, "--") && !starts_with(line.substr(2), "!")) {
                std::string_view rest = line.substr(2);
                std::size_t spaces = 0;
                while (spaces < rest.size() && rest[spaces] == ' ')
                    ++spaces;
                // An ordinary comment with at least two spaces after the dashes also continues the
                // open directive. Even with none open, the line is skipped here, so gathered
                // annotations survive it.
                if (spaces >= 2 && spaces < rest.size()) {
                    if (auto* t = target()) append_text(*t, rest.substr(spaces));
                    continue;
                }
            }
            // A blank line ends the continuation but keeps the annotations for the next function.
            if (line.empty() || line == "--") {
                directive = Directive::None;
                continue;
            }
            if (auto f = function_line(line)) {
                f->description = std::move(pending.description);
                f->notes = std::move(pending.notes);
                f->returns = std::move(pending.returns);
                f->examples = std::move(pending.examples);
                scanned.push_back(std::move(*f));
                // The fields were moved from, so the collector is reset before the next
                // annotations are gathered.
                pending = {};
                directive = Directive::None;
            } else if (!ends_with(line, "{") && !pending_is_empty()) {
                pending = {};
                directive = Directive::None;
            }
        }
    }

    std::vector<ToolFunctionDoc> out;
    for (auto& f : scanned) {
        // Drops undotted helpers. For the tool "move", "function M.go()" and "function move()" are
        // kept, while "function clamp()" is not.
        if (!f.qualified && f.name != tool_name) continue;
        ToolFunctionDoc doc;
        doc.name = std::string(toolbox_name) + "." + f.name;
        std::string items;
        for (const auto& p : f.signature.params) {
            ToolParamDoc param{p.name, p.type, {}, !p.optional};
            // The first note with a matching name wins; notes that match no parameter are ignored.
            for (const auto& [name, text] : f.notes) {
                if (name == p.name) {
                    param.description = text;
                    break;
                }
            }
            doc.parameters.push_back(std::move(param));
            if (!items.empty()) items += ", ";
            // Rebuilds the parameter in one uniform style, so "x: number?" is shown as "x?:
            // number". Without a type only the name is shown.
            items += p.type.empty() ? p.name : p.name + (p.optional ? "?" : "") + ": " + p.type;
        }
        if (f.signature.variadic) items += items.empty() ? "..." : ", ...";
        doc.signature = doc.name + "(" + items + ")";
        if (f.signature.return_type && !f.signature.return_type->empty())
            doc.signature += " -> " + *f.signature.return_type;
        doc.description = std::move(f.description);
        doc.examples = std::move(f.examples);
        // A written return annotation takes precedence over the declared type, which still appears
        // in the signature.
        if (!f.returns.empty()) {
            doc.returns = std::move(f.returns);
        } else {
            doc.returns = f.signature.return_type;
        }
        out.push_back(std::move(doc));
    }
    return out;
}

// Looks for either key assigned true, outside line comments. "componentSafe = true" matches;
// "x.componentSafe == true" does not, because it is a comparison.
bool source_declares_component_safe(std::string_view source) {
    for (std::string_view line : split_lines(source)) {
        const std::string_view code = strip_line_comment(line);
        for (std::string_view key :
             {std::string_view("componentSafe"), std::string_view("allowInComponent")}) {
            std::size_t from = 0;
            while (true) {
                const auto at = code.find(key, from);
                if (at == std::string_view::npos) break;
                // Advances before the checks below, since their `continue` would otherwise find
                // the same position again.
                from = at + 1;
                if (at > 0 && is_ascii_word_char(code[at - 1])) continue;
                const std::string_view after = trim_start(code.substr(at + key.size()));
                if (!starts_with(after, "=") || starts_with(after, "==")) continue;
                if (starts_with(trim_start(after.substr(1)), "true")) return true;
                // The first assignment to this key settles it for this line; the other key and
                // later lines are still searched.
                break;
            }
        }
    }
    return false;
}

// ---- tool.yaml ----

namespace {

// The size test keeps a lone quote character from being taken as both ends of a pair.
std::string tool_schema_unquote(std::string_view value) {
    value = trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

}  // namespace

// `open` tells whether the scan is inside the function section, and the list flags tell what a
// nested dash means. A function or parameter is held back while its keys arrive and is stored when
// the next one starts or the section ends.
std::vector<ToolYamlFunction> read_tool_definition_yaml(std::string_view text) {
    std::vector<ToolYamlFunction> out;
    bool open = false;
    std::optional<ToolYamlFunction> function;
    std::size_t function_indent = 0;
    std::optional<ToolYamlParam> param;
    std::size_t param_indent = 0;
    bool in_param = false, param_list = false, tag_list = false;

    auto flush_param = [&] {
        if (param && function) function->parameters.push_back(std::move(*param));
        param.reset();
    };
    auto emit = [&] {
        // The parameter must be stored before the function is moved out, or it would be lost.
        flush_param();
        if (function) out.push_back(std::move(*function));
        function.reset();
    };

    for (std::string_view raw : split_lines(text)) {
        std::string_view line = raw;
        while (!line.empty() && is_blank(line.back()))
            line.remove_suffix(1);
        const std::string_view content = trim_start(line);
        const std::size_t indent = line.size() - content.size();
        if (content.empty() || starts_with(content, "#")) continue;
        if (!open) {
            open = starts_with(content, "functions:");
            continue;
        }
        // An unindented key closes the section, but an unindented dash is still a list entry. A
        // later "functions:" line opens the section again.
        if (indent == 0 && !starts_with(content, "-") && !starts_with(content, "functions:")) {
            emit();
            in_param = param_list = tag_list = false;
            open = false;
            continue;
        }
        // Indentation tells the two kinds of "- name:" apart. With the function's dash at column
        // 2, another at column 2 starts a new function, and one at column 6 can start a parameter.
        const bool deeper = function && indent > function_indent;
        if (starts_with(content, "- name:") && !deeper) {
            emit();
            function = ToolYamlFunction{};
            function->name = tool_schema_unquote(content.substr(7));
            function_indent = indent;
            in_param = param_list = tag_list = false;
            continue;
        }
        if (param_list && deeper && starts_with(content, "- name:")) {
            flush_param();
            param = ToolYamlParam{};
            param->name = tool_schema_unquote(content.substr(7));
            param_indent = indent;
            in_param = true;
            continue;
        }
        if (tag_list && deeper && starts_with(content, "-")) {
            std::string_view tag = content;
            while (starts_with(tag, "-"))
                tag.remove_prefix(1);
            function->tags.push_back(tool_schema_unquote(tag));
            continue;
        }
        const auto colon = content.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = trim(content.substr(0, colon));
        const std::string value = tool_schema_unquote(content.substr(colon + 1));
        // These two keys are tested before the parameter's own fields, so either one ends the
        // parameter being read.
        if (key == "parameters") {
            flush_param();
            in_param = tag_list = false;
            param_list = true;
        } else if (key == "tags") {
            flush_param();
            tag_list = true;
            param_list = false;
        } else if (!param || (in_param && indent <= param_indent)) {
            if (!function) continue;
            if (key == "description") function->description = value;
            if (key == "signature") function->signature = value;
            if (key == "returns") function->returns = value;
        } else {
            if (key == "type") param->type = value;
            if (key == "description") param->description = value;
            if (key == "required") param->required = value == "true";
        }
    }
    // The last function has no successor to trigger its storing.
    emit();
    return out;
}

// "lib/box.toolbox/move.tool/init.luau" gives the pair "box" and "move". Both folder suffixes are
// required, and they must be the two folders directly above the file.
std::optional<std::pair<std::string, std::string>> parse_tool_bundle_path(std::string_view path) {
    std::string_view rest;
    for (std::string_view suffix : {"/tool.yaml", "/init.luau", "/init.lua"}) {
        if (ends_with(path, suffix)) {
            rest = path.substr(0, path.size() - suffix.size());
            break;
        }
    }
    if (rest.empty()) return std::nullopt;
    const auto slash = rest.rfind('/');
    const std::string_view tool = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (!ends_with(tool, ".tool") || slash == std::string_view::npos) return std::nullopt;
    const std::string_view parent = rest.substr(0, slash);
    // A toolbox at the very start of the path has no slash before it, so its name begins at 0.
    const std::string_view toolbox =
        parent.substr(parent.rfind('/') == std::string_view::npos ? 0 : parent.rfind('/') + 1);
    if (!ends_with(toolbox, ".toolbox")) return std::nullopt;
    return std::make_pair(std::string(toolbox.substr(0, toolbox.size() - 8)),
                          std::string(tool.substr(0, tool.size() - 5)));
}

}  // namespace vorn::vfs

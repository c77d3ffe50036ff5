// Annotated tool sources: "--!desc", "--!arg", "--!return" and "--!example" lines collect a
// documentation block that the next function definition takes. Read line by line, without a
// Luau parser, so that a source that does not compile still documents its tools.
#include "vorn_code_mode/registry.hpp"

#include <cctype>

namespace vorn::code_mode {
namespace {

// Returns a view into the caller's text, which must stay alive. The carriage return of a CRLF line
// counts as white space and goes too.
std::string_view tool_source_trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Puts one space between pieces and skips empty ones, so a bare "--!desc" adds nothing.
void join(std::string& target, std::string_view text) {
    if (text.empty()) return;
    if (!target.empty()) target += ' ';
    target += text;
}

bool is_ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The sign test keeps bytes beyond ASCII out where char is signed, whatever the locale says about
// them. A leading digit is refused as well.
bool is_identifier(std::string_view text) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
    for (char c : text)
        if (!(c >= 0 && is_ident_char(c))) return false;
    return true;
}

// Documentation gathered so far for a function not yet reached. `target` remembers which part a
// continuation line extends, and None makes append drop the text.
struct Block {
    std::string description;
    std::string returns;
    std::vector<std::pair<std::string, std::string>> args;
    std::vector<std::string> examples;
    enum class Target { None, Description, Return, Arg } target = Target::None;

    void append(std::string_view text) {
        switch (target) {
            case Target::Description:
                join(description, text);
                break;
            case Target::Return:
                join(returns, text);
                break;
            case Target::Arg:
                // Needs an entry in `args`, which holds because parse_tool_source selects Arg
                // right after adding one.
                join(args.back().second, text);
                break;
            case Target::None:
                break;
        }
    }
};

// Text after "--" and two or more blanks, for a continuation line; none otherwise.
std::optional<std::string_view> continuation(std::string_view line) {
    // Also accepts "--!" with two blanks; dropping three characters and trimming leaves the text.
    // Other lines that start with "--!" are no continuations.
    if (starts_with(line, "--!  ")) return tool_source_trim(line.substr(3));
    if (!starts_with(line, "--") || starts_with(line, "--!")) return std::nullopt;
    std::string_view rest = line.substr(2);
    std::size_t blanks = 0;
    while (blanks < rest.size() && (rest[blanks] == ' ' || rest[blanks] == '\t'))
        ++blanks;
    // "--  more" continues the text with "more", while "-- note" with its single blank is an
    // ordinary comment.
    if (blanks < 2 || blanks == rest.size()) return std::nullopt;
    return tool_source_trim(rest.substr(blanks));
}

// The text between the '(' at `open` and its matching ')'; none when it is not closed.
std::optional<std::size_t> matching_paren(std::string_view line, std::size_t open) {
    // `open` must be the index of a "(", and the result is the index of its partner. One line is
    // all that is searched, so a parameter list that spans lines has no match.
    int depth = 0;
    for (std::size_t i = open; i < line.size(); ++i) {
        if (line[i] == '(') ++depth;
        if (line[i] == ')' && --depth == 0) return i;
    }
    return std::nullopt;
}

// Splits at commas outside brackets: "a: {x: number, y: number}, b" gives two parts.
std::vector<std::string_view> split_params(std::string_view text) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
        // The depth test also covers the ">" of an arrow. In "cb: (x) -> y, b" it meets depth 0
        // and is ignored, so the comma behind it still splits.
        if ((c == ')' || c == '>' || c == ']' || c == '}') && depth > 0) --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(tool_source_trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    std::string_view last = tool_source_trim(text.substr(start));
    // Blank text gives no parts, so "()" has no parameters.
    if (!last.empty() || !parts.empty()) parts.push_back(last);
    return parts;
}

// For "function M.run(a: string): boolean" the target is "M.run", the params are "a: string" and
// the rest is ": boolean".
struct Definition {
    std::string target;
    std::string params;
    std::string rest;
};

std::optional<Definition> definition_of(std::string_view line) {
    // Local functions are passed over. In parse_tool_source such a line also drops the
    // documentation collected so far, unless it ends in "{".
    if (starts_with(line, "--") || starts_with(line, "local ")) return std::nullopt;
    std::string_view body = line;
    if (starts_with(body, "typed ")) body = tool_source_trim(body.substr(6));
    if (starts_with(body, "function ")) {
        body = tool_source_trim(body.substr(9));
        std::size_t open = body.find('(');
        if (open == std::string_view::npos) return std::nullopt;
        auto close = matching_paren(body, open);
        if (!close) return std::nullopt;
        return Definition{std::string(tool_source_trim(body.substr(0, open))),
                          std::string(body.substr(open + 1, *close - open - 1)),
                          std::string(body.substr(*close + 1))};
    }
    // The other form, "M.run = function(a)", is recognised by its first "=". A "==" there is a
    // comparison and defines nothing.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    if (eq + 1 < line.size() && line[eq + 1] == '=') return std::nullopt;
    std::string_view target = tool_source_trim(line.substr(0, eq));
    std::string_view value = tool_source_trim(line.substr(eq + 1));
    if (!starts_with(value, "function")) return std::nullopt;
    value = tool_source_trim(value.substr(8));
    if (value.empty() || value.front() != '(') return std::nullopt;
    auto close = matching_paren(value, 0);
    if (!close) return std::nullopt;
    // `close` counts from the "(" at index 0, so the length between the two is one less: in "(a)"
    // it is 2 and one character is taken.
    return Definition{std::string(target), std::string(value.substr(1, *close - 1)),
                      std::string(value.substr(*close + 1))};
}

std::string return_type_of(std::string_view rest) {
    // ": boolean -- note" gives "boolean". The comment is cut first, so that it does not become
    // part of the type.
    std::size_t comment = rest.find("--");
    if (comment != std::string_view::npos) rest = rest.substr(0, comment);
    rest = tool_source_trim(rest);
    if (!rest.empty() && rest.front() == ':') rest = tool_source_trim(rest.substr(1));
    return std::string(rest);
}

}  // namespace

std::vector<ParsedToolFunction> parse_tool_source(std::string_view source, std::string_view toolbox,
                                                  std::string_view tool) {
    std::vector<ParsedToolFunction> out;
    Block block;
    std::size_t pos = 0;
    // "<=" lets a last line without a newline through; `pos` then moves beyond the size and the
    // loop ends. An empty source makes a single pass over an empty line.
    while (pos <= source.size()) {
        std::size_t end = source.find('\n', pos);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = tool_source_trim(source.substr(pos, end - pos));
        pos = end + 1;

        // Trimming has removed the blank behind a bare "--!desc", hence the second test. Repeated
        // lines are joined into one description.
        if (starts_with(line, "--!desc ") || line == "--!desc") {
            join(block.description, tool_source_trim(line.substr(7)));
            block.target = Block::Target::Description;
            continue;
        }
        if (starts_with(line, "--!arg ")) {
            std::string_view rest = tool_source_trim(line.substr(7));
            std::size_t space = rest.find_first_of(" \t");
            if (space == std::string_view::npos) {
                // An argument without text is not recorded. Clearing the target keeps the
                // continuation lines after it from extending the previous argument.
                block.target = Block::Target::None;
                continue;
            }
            block.args.emplace_back(std::string(rest.substr(0, space)),
                                    std::string(tool_source_trim(rest.substr(space))));
            block.target = Block::Target::Arg;
            continue;
        }
        if (starts_with(line, "--!return ") || line == "--!return") {
            join(block.returns, tool_source_trim(line.substr(9)));
            block.target = Block::Target::Return;
            continue;
        }
        if (starts_with(line, "--!example ")) {
            std::string_view text = tool_source_trim(line.substr(11));
            if (!text.empty()) block.examples.emplace_back(text);
            // Each example is a single line, so continuation lines after it are dropped.
            block.target = Block::Target::None;
            continue;
        }
        // Must come before the comment test below, which would skip these lines too.
        if (auto text = continuation(line)) {
            block.append(*text);
            continue;
        }
        // Ordinary comments and blank lines keep the block, so documentation may stand apart from
        // its function.
        if (starts_with(line, "--") || line.empty()) continue;

        auto definition = definition_of(line);
        if (!definition) {
            // Other code drops the block so that its text does not reach a later, unrelated
            // function. A line that ends in "{", such as "return {", keeps it. The line is not
            // empty here, so back() is valid.
            if (line.back() != '{') block = Block{};
            continue;
        }
        Block taken = std::move(block);
        // Reset before the name is checked: a definition skipped below still uses up its
        // documentation.
        block = Block{};
        std::string_view target = definition->target;
        std::size_t dot = target.rfind('.');
        std::string_view name = dot == std::string_view::npos ? target : target.substr(dot + 1);
        // "M:run" has no dot, so the colon stays in the name and the definition is skipped.
        if (!is_identifier(name)) continue;
        // A name without a dot counts only when it is the tool itself, which leaves out helper
        // functions. A dotted name such as "M.run" is accepted whatever the tool is called.
        if (dot == std::string_view::npos && name != tool) continue;

        ParsedToolFunction fn;
        fn.name = std::string(toolbox) + "." + std::string(name);
        fn.description = std::move(taken.description);
        std::string params;
        bool variadic = false;
        for (std::string_view part : split_params(definition->params)) {
            // "..." is not listed as a parameter; it goes to the end of the signature.
            if (starts_with(part, "...")) {
                variadic = true;
                continue;
            }
            ApiParam param;
            std::size_t colon = part.find(':');
            // Without a colon the whole part is the name, as substr with npos runs to the end.
            std::string_view pname = tool_source_trim(part.substr(0, colon));
            std::string_view ptype = colon == std::string_view::npos
                                         ? std::string_view{}
                                         : tool_source_trim(part.substr(colon + 1));
            // The mark may follow the name or the type: "a?: number" and "a: number?" both give
            // type "number", required false and "a?: number" in the signature.
            bool optional = false;
            if (!pname.empty() && pname.back() == '?') {
                optional = true;
                pname.remove_suffix(1);
            }
            if (!ptype.empty() && ptype.back() == '?') {
                optional = true;
                ptype.remove_suffix(1);
                ptype = tool_source_trim(ptype);
            }
            param.name = std::string(tool_source_trim(pname));
            param.type = std::string(ptype);
            param.required = !optional;
            // The first "--!arg" with this name wins. One that names no parameter leaves no trace
            // in the result.
            for (const auto& [arg, text] : taken.args)
                if (arg == param.name) {
                    param.description = text;
                    break;
                }
            if (!params.empty()) params += ", ";
            params += param.name;
            if (!param.type.empty()) params += (optional ? "?: " : ": ") + param.type;
            fn.parameters.push_back(std::move(param));
        }
        if (variadic) params += params.empty() ? "..." : ", ...";
        std::string return_type = return_type_of(definition->rest);
        // Uses the short name without the toolbox, for example "hit(target: Model, force?: number)
        // -> boolean".
        fn.signature = std::string(name) + "(" + params + ")";
        if (!return_type.empty()) fn.signature += " -> " + return_type;
        // The "--!return" text takes precedence over the declared type, which still shows in the
        // signature.
        if (!taken.returns.empty())
            fn.returns = taken.returns;
        else if (!return_type.empty())
            fn.returns = return_type;
        fn.examples = std::move(taken.examples);
        out.push_back(std::move(fn));
    }
    return out;
}

// True as soon as either flag is assigned true outside a "--" comment. The text is searched line
// by line, so the name and its value have to share a line.
bool tool_flags_from_annotations(std::string_view source) {
    std::size_t pos = 0;
    while (pos <= source.size()) {
        std::size_t end = source.find('\n', pos);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = source.substr(pos, end - pos);
        pos = end + 1;
        std::size_t comment = line.find("--");
        if (comment != std::string_view::npos) line = line.substr(0, comment);
        for (std::string_view word :
             {std::string_view("componentSafe"), std::string_view("allowInComponent")}) {
            // Goes on after a failed hit, because an earlier one on the line may be part of a
            // longer name or a comparison.
            for (std::size_t at = line.find(word); at != std::string_view::npos;
                 at = line.find(word, at + 1)) {
                // Refuses a hit inside a longer name, such as "my_componentSafe". A longer ending
                // like "componentSafeMode" fails below, where "=" must follow.
                if (at > 0 && is_ident_char(line[at - 1])) continue;
                std::size_t i = at + word.size();
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                    ++i;
                if (i >= line.size() || line[i] != '=') continue;
                if (i + 1 < line.size() && line[i + 1] == '=') continue;
                ++i;
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                    ++i;
                // `i` may have reached the end of the line; substr allows that position and gives
                // an empty view, which does not match.
                if (line.substr(i, 4) == "true") return true;
            }
        }
    }
    return false;
}

}  // namespace vorn::code_mode

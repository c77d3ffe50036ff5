/*
 * Recognises a typed function declaration on a source line and turns it into a documentation
 * record plus a replacement header that calls __typed_function. The constructor gathers the type
 * aliases; offer then takes one line at a time with the doc block collected before it, parses
 * name, generics, parameters and return annotation from the raw text, and asks find_body_end where
 * the body stops. The tokens of the whole source are lexed once, on first need, and shared by
 * later calls. A declaration whose closing "end" is not found still yields a record but no
 * rewrite.
 */
#include "typed_source_internal.hpp"

#include "vorn_analyzer/lexer.hpp"

#include <algorithm>

namespace vorn::lsp {

using analyzer::Keyword;
using analyzer::Token;
using analyzer::TokenKind;
using detail::is_blank;
using detail::starts_with;
using detail::trim;
using detail::trim_end;
using detail::trim_start;

// Splits at commas outside all four kinds of bracket, so "a: Map<K, V>, b: number" gives two
// pieces, not three. An empty piece between two commas is kept, while an empty last piece is
// dropped, so blank text gives an empty list.
std::vector<std::string> split_top_level_commas(std::string_view text) {
    std::vector<std::string> out;
    int paren = 0, angle = 0, square = 0, brace = 0;
    // A closer without an opener leaves the depth at 0. The ">" of an arrow relies on this: in "f:
    // (number) -> string, b" the angle count stays 0 and the comma still splits.
    auto down = [](int& depth) { depth = depth > 0 ? depth - 1 : 0; };
    std::size_t piece = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '(':
                ++paren;
                break;
            case ')':
                down(paren);
                break;
            case '<':
                ++angle;
                break;
            case '>':
                down(angle);
                break;
            case '[':
                ++square;
                break;
            case ']':
                down(square);
                break;
            case '{':
                ++brace;
                break;
            case '}':
                down(brace);
                break;
            case ',':
                if (paren == 0 && angle == 0 && square == 0 && brace == 0) {
                    out.emplace_back(trim(text.substr(piece, i - piece)));
                    piece = i + 1;
                }
                break;
            default:
                break;
        }
    }
    std::string_view last = trim(text.substr(piece));
    if (!last.empty()) out.emplace_back(last);
    return out;
}

namespace detail {

// Holds the token list behind tokens_, which stays null until find_body_end first needs it.
struct TypedFunctionRecogniser::Tokens {
    std::vector<Token> list;
};

namespace {

// The byte after the prefix must exist and be a space or tab, so "typed" does not match
// "typedValue = 1".
bool one_blank_after(std::string_view t, std::string_view prefix) {
    return t.size() > prefix.size() && starts_with(t, prefix) &&
           (t[prefix.size()] == ' ' || t[prefix.size()] == '\t');
}

// Collapses every run of white space into one blank and trims the ends.
std::string squeeze_blanks(std::string_view text) {
    std::string out;
    bool pending = false;
    for (char c : text) {
        if (is_blank(c)) {
            // A run before the first kept byte leaves this false, and a run at the end stays
            // pending without being written, which trims both ends in the same pass.
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

// Words that end a return annotation because they start or close a statement, as in "): number
// return x end", where the body shares the line with the type.
bool is_stop_word(std::string_view word) {
    static constexpr std::string_view kStops[] = {"return",   "local", "if",      "do",
                                                  "for",      "while", "repeat",  "break",
                                                  "continue", "end",   "function"};
    return std::find(std::begin(kStops), std::end(kStops), word) != std::end(kStops);
}

// A return annotation that starts at `at` of `after`: where its text ends, before a statement
// keyword at bracket depth 0 or at the end of the line, trailing white space removed.
std::size_t annotation_end(std::string_view after, std::size_t at) {
    int depth = 0;
    std::size_t i = at;
    while (i < after.size()) {
        char c = after[i];
        if (c == '(' || c == '<' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == '>' || c == ']' || c == '}') {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (depth == 0 && is_word_start(c) && (i == 0 || !is_word_char(after[i - 1]))) {
            // The whole word is read before the test, so a type called "endpoint" is not cut at
            // "end". For " number return x end" with `at` 1, the walk passes "number", stops at
            // "return", and the result is 7, just past "number".
            std::size_t end = i;
            while (end < after.size() && is_word_char(after[end]))
                ++end;
            if (is_stop_word(after.substr(i, end - i))) break;
            i = end;
            continue;
        }
        ++i;
    }
    return at + trim_end(after.substr(at, i - at)).size();
}

// Reduces a generic list to its bare names: "<T, U = string, V...>" gives T, U and V, since
// defaults are cut at "=" and the dots of a pack are stripped.
std::vector<std::string> generic_names(std::string_view text) {
    text = trim(text);
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
        text = text.substr(1, text.size() - 2);
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        std::string_view part = text.substr(
            from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        part = trim(part);
        part = trim(part.substr(0, part.find('=')));
        while (!part.empty() && part.back() == '.')
            part.remove_suffix(1);
        part = trim(part);
        // A part that is empty or still holds a non-word byte is left out, so "<>" gives no names.
        bool plain = !part.empty() && std::all_of(part.begin(), part.end(), is_word_char);
        if (plain) out.emplace_back(part);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return out;
}

// Tells an if statement, which needs its own "end", from a Luau if expression, which has none. The
// token before it decides: with no token, or after a name or ")", a statement begins; after "=" or
// "return" a value is expected.
bool if_opens_block(const Token* previous) {
    if (!previous) return true;
    if (previous->kind == TokenKind::Keyword)
        return !(previous->keyword == Keyword::And || previous->keyword == Keyword::In ||
                 previous->keyword == Keyword::Not || previous->keyword == Keyword::Or ||
                 previous->keyword == Keyword::Return);
    if (previous->kind != TokenKind::Punct) return true;
    static constexpr std::string_view kValueStarts[] = {
        "=", "==", "~=", "<", ">",  "<=", ">=", "+", "-", "*",
        "/", "//", "%",  "^", "..", "(",  "[",  "{", ",", "->"};
    return std::find(std::begin(kValueStarts), std::end(kValueStarts), previous->punct) ==
           std::end(kValueStarts);
}

}  // namespace

std::string quote(std::string_view text) {
    return analyzer::quote_luau_string(text);
}

TypedFunctionRecogniser::TypedFunctionRecogniser(std::string_view source,
                                                 const std::vector<TypeDecl>& all_types)
    : source_(source) {
    for (const TypeDecl& decl : all_types)
        aliases_.push_back(analyzer::DocTypeAlias{decl.name, decl.definition, decl.generic});
}

// tokens_ is owned by this object and may still be null here, which delete accepts.
TypedFunctionRecogniser::~TypedFunctionRecogniser() {
    delete tokens_;
}

// Returns the source offset of the "end" that closes the body starting at body_start, or nothing
// when the tokens run out first.
std::optional<std::size_t> TypedFunctionRecogniser::find_body_end(std::size_t body_start) {
    // The body is lexed from its first byte. The tokens of the whole source serve when that byte
    // starts clean (only white space back to the previous token), which is the usual case and
    // keeps a file of many typed functions linear; otherwise the rest is lexed on its own.
    if (!tokens_) tokens_ = new Tokens{analyzer::lex(source_)};
    const std::vector<Token>& all = tokens_->list;
    // Tokens lie in source order, so a binary search finds the first one at or after body_start.
    auto first = std::lower_bound(all.begin(), all.end(), body_start,
                                  [](const Token& t, std::size_t at) { return t.start < at; });
    std::size_t previous_end = first == all.begin() ? 0 : (first - 1)->end;
    // A previous token that reaches past body_start means the whole-source lexing did not break
    // there, so its tokens cannot describe the body.
    bool clean = previous_end <= body_start;
    for (std::size_t i = previous_end; clean && i < body_start; ++i)
        clean = is_blank(source_[i]);

    std::vector<Token> own;
    // Tokens lexed from the body alone count from its first byte; base turns their positions back
    // into source offsets.
    std::size_t base = 0;
    const Token* begin = nullptr;
    const Token* end = nullptr;
    if (clean) {
        begin = all.data() + (first - all.begin());
        end = all.data() + all.size();
    } else {
        own = analyzer::lex(source_.substr(body_start));
        base = body_start;
        begin = own.data();
        end = own.data() + own.size();
    }

    // Starts at 1 for the function itself. In "if a then f() end end" the if raises it to 2, the
    // first "end" lowers it to 1, and the second reaches 0 and is the answer. while and for add
    // nothing themselves, because their "do" is counted.
    std::size_t depth = 1;
    const Token* previous = nullptr;
    for (const Token* t = begin; t != end && t->kind != TokenKind::Eof; previous = t++) {
        if (t->kind != TokenKind::Keyword) continue;
        switch (t->keyword) {
            case Keyword::Do:
            case Keyword::Function:
            case Keyword::Repeat:
                ++depth;
                break;
            case Keyword::If:
                // Counting an if expression would make the walk take an outer block's "end" for
                // the function's own.
                if (if_opens_block(previous)) ++depth;
                break;
            // A repeat block closes with "until", not "end", so it is balanced here.
            case Keyword::Until:
                if (depth > 0) --depth;
                break;
            case Keyword::End:
                if (depth > 0 && --depth == 0) return base + t->start;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

// Leaves docs and rewrites untouched when the line is not a complete typed declaration. Otherwise
// it adds one record and, if the body's end is found, one rewrite.
void TypedFunctionRecogniser::offer(std::size_t line_start, std::string_view line, DocBlock& block,
                                    std::vector<TypedDoc>& docs,
                                    std::vector<TypedFunctionRewrite>& rewrites) {
    const std::string_view t = trim(line);
    const std::size_t indent_size = line.size() - trim_start(line).size();
    const std::string_view indent = line.substr(0, indent_size);

    enum class Form { Local, Plain, Assignment } form;
    std::size_t prefix = 0;
    // The longer prefixes go first, because "typed" plus a blank also matches "typed function".
    // Each length includes that blank: "local typed function" has 20 bytes, so the rest starts at
    // 21.
    if (one_blank_after(t, "local typed function")) {
        form = Form::Local;
        prefix = 21;
    } else if (one_blank_after(t, "typed function")) {
        form = Form::Plain;
        prefix = 15;
    } else if (one_blank_after(t, "typed")) {
        form = Form::Assignment;
        prefix = 6;
    } else {
        return;
    }
    const std::string_view r = t.substr(prefix);
    // Offset of r in the whole source. The parameter list may run over later lines, so the scan
    // below works on source offsets instead of the line.
    const std::size_t r_at = line_start + indent_size + prefix;

    std::string local_name;
    if (form == Form::Local) {
        std::string_view head = r.substr(0, r.find('('));
        local_name = std::string(trim(head.substr(0, head.find('<'))));
    } else if (form == Form::Assignment) {
        std::string_view head = r.substr(0, r.find('('));
        std::size_t eq = head.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view target = trim(head.substr(0, eq));
        // An empty target means a plain variable called typed, as in "typed = function(x)", which
        // must stay ordinary code.
        if (target.empty() || target.find(':') != std::string_view::npos) return;
        if (!starts_with(trim_start(head.substr(eq + 1)), "function")) return;
    }

    // The parameter list: parentheses counted over the raw bytes from the first "(".
    const std::size_t open_in_r = r.find('(');
    if (open_in_r == std::string_view::npos) return;
    const std::size_t open = r_at + open_in_r;
    std::size_t close = open;
    // The first byte is the opening parenthesis, so depth is at least 1 before a closer is met and
    // cannot wrap below zero. An unbalanced list runs to the end of the source and the declaration
    // is passed over.
    for (std::size_t depth = 0; close < source_.size(); ++close) {
        if (source_[close] == '(') ++depth;
        if (source_[close] == ')' && --depth == 0) break;
    }
    if (close >= source_.size()) return;

    std::size_t close_line_end = source_.find('\n', close);
    if (close_line_end == std::string_view::npos) close_line_end = source_.size();
    const std::string_view before = trim_end(source_.substr(r_at, open - r_at));
    const std::string_view params_text = source_.substr(open + 1, close - open - 1);
    const std::string_view after = source_.substr(close + 1, close_line_end - close - 1);

    std::string name;
    std::string generics_text;
    if (form == Form::Assignment) {
        // For "M.add = function<T>" the name becomes "M.add" and the generics text "<T>"; 8 is the
        // length of "function".
        std::size_t fn = before.find("function");
        if (fn == std::string_view::npos) return;
        std::string_view n = trim_end(before.substr(0, fn));
        while (!n.empty() && n.back() == '=')
            n.remove_suffix(1);
        name = std::string(trim_end(n));
        if (name.empty()) return;
        generics_text = std::string(trim(before.substr(fn + 8)));
    } else if (std::size_t lt = before.find('<'); lt != std::string_view::npos) {
        name = std::string(trim(before.substr(0, lt)));
        generics_text = std::string(trim(before.substr(lt)));
    } else {
        name = std::string(trim(before));
    }

    std::optional<std::string> annotation;
    std::size_t body_offset = 0;  // within `after`
    {
        std::size_t i = 0;
        while (i < after.size() && is_blank(after[i]))
            ++i;
        std::size_t marker = 0;
        if (i < after.size() && after[i] == ':')
            marker = 1;
        else if (after.substr(i, 2) == "->")
            marker = 2;
        if (marker != 0) {
            std::size_t at = i + marker;
            // A marker with no type after it is still consumed, so a lone ":" does not end up at
            // the start of the body.
            body_offset = at;
            while (at < after.size() && is_blank(after[at]))
                ++at;
            std::size_t end = annotation_end(after, at);
            if (end > at) {
                annotation = std::string(after.substr(at, end - at));
                body_offset = end;
            }
        }
    }
    const std::size_t body_start = close + 1 + body_offset;

    bool method = false;
    std::string doc_name = name;
    if (std::size_t colon = name.find(':'); colon != std::string::npos) {
        if (form == Form::Local) return;
        std::string_view owner = trim(std::string_view(name).substr(0, colon));
        std::string_view member = trim(std::string_view(name).substr(colon + 1));
        if (owner.empty() || member.empty()) return;
        // "M:add" is documented and assigned as "M.add"; the receiver that the colon implied is
        // put back as an explicit self parameter below.
        doc_name = std::string(owner) + "." + std::string(member);
        method = true;
    }

    const std::vector<std::string> pieces = split_top_level_commas(params_text);
    std::vector<TypedParam> params = analyzer::split_param_decls(pieces);
    const std::vector<std::string> generics = generic_names(generics_text);

    // One table constructor per parameter. Types have their aliases expanded and their white space
    // squeezed, so a type written over several lines adds no line break to the header.
    std::vector<std::string> entries;
    for (const TypedParam& p : params) {
        std::vector<std::string> inlined;
        std::string type =
            squeeze_blanks(analyzer::expand_doc_type_aliases(p.type, aliases_, 0, inlined));
        entries.push_back("{ name = " + quote(p.name) + ", type = " + quote(type) +
                          ", optional = " + (p.optional ? "true" : "false") + " }");
    }
    const bool variadic = std::find(pieces.begin(), pieces.end(), "...") != pieces.end();
    if (variadic) entries.emplace_back(R"({ name = "...", type = "...", optional = true })");
    std::string spec = "{ ";
    for (std::size_t i = 0; i < entries.size(); ++i)
        spec += (i ? ", " : "") + entries[i];
    spec += " }";

    std::vector<std::string> extras;
    if (method) extras.emplace_back("__method=true");
    if (!generics.empty()) {
        std::string list;
        for (std::size_t i = 0; i < generics.size(); ++i)
            list += (i ? ", " : "") + quote(generics[i]);
        extras.push_back("__generics={ " + list + " }");
    }
    if (!extras.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < extras.size(); ++i)
            joined += (i ? ", " : "") + extras[i];
        // Reopens the table to append the extras. With no parameters just "{" is left, and
        // starting afresh avoids a leading comma: a method without parameters gives "{
        // __method=true }". Otherwise the new string is complete before spec, which open_part
        // views, is replaced.
        std::string_view open_part = trim_end(spec);
        open_part.remove_suffix(1);  // the final "}"
        if (trim(open_part) == "{")
            spec = "{ " + joined + " }";
        else
            spec = std::string(open_part) + ", " + joined + "}";
    }

    // The emitted function lists bare names, since the types already sit in the spec: "a?: number"
    // becomes "a".
    std::string names;
    for (const std::string& piece : pieces) {
        std::string_view n = piece;
        if (n != "...") {
            n = trim(n.substr(0, n.find(':')));
            while (!n.empty() && n.back() == '?')
                n.remove_suffix(1);
        }
        names += (names.empty() ? "" : ", ") + std::string(n);
    }
    if (method) names = names.empty() ? "self" : "self, " + names;

    std::string header(indent);
    // The local is declared before it is assigned so that the body can call itself by name, as a
    // Luau local function can.
    header += form == Form::Local ? "local " + local_name + "; " + local_name : doc_name;
    // The call is left open here; the assembly step adds "end)" after the copied body. The
    // generics text goes in as written, while the spec carries just the names.
    header += " = __typed_function(" + spec + ", __typed_source_name, function" + generics_text +
              "(" + names + ")";
    if (annotation) header += ": " + *annotation;
    // A parameter list over several lines keeps its line breaks, so every later line keeps its
    // number in the output and in the findings and errors reported against it.
    header.append(static_cast<std::size_t>(
                      std::count(source_.begin() + line_start, source_.begin() + body_start, '\n')),
                  '\n');

    TypedDoc doc;
    doc.name = doc_name;
    // The record keeps the types as they were before alias expansion, unlike the spec in the
    // header.
    doc.params = std::move(params);
    doc.description = std::string(trim_end(block.description));
    for (ArgDoc arg : block.arg_docs) {
        arg.desc = std::string(trim_end(arg.desc));
        doc.arg_docs.push_back(std::move(arg));
    }
    doc.returns_desc = std::string(trim_end(block.returns));
    doc.examples = block.examples;
    doc.deprecated = block.deprecated;
    doc.hidden = block.hidden;
    doc.generics = generics;
    doc.returns_type = annotation;
    docs.push_back(std::move(doc));

    // The record is already stored, so an unfinished body costs the rewrite but not the
    // documentation.
    if (std::optional<std::size_t> end = find_body_end(body_start))
        rewrites.push_back(
            TypedFunctionRewrite{doc_name, std::move(header), line_start, body_start, *end});
}

}  // namespace detail
}  // namespace vorn::lsp

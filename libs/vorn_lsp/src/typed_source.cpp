/*
 * Turns source with typed function declarations and doc comments into plain Luau plus the records
 * describing it. parse_typed_source walks the lines once, gathering directives into a pending doc
 * block that the next code line consumes, while the recogniser adds records and rewrites. It then
 * inserts a preamble before the first code and lets Assembly copy the rest, swapping in headers
 * and closing calls. Rewrites must be sorted by start before Assembly runs, and the records must
 * stay put while it does, because it keeps pointers into them.
 */
#include "vorn_lsp/typed_source.hpp"

#include "typed_source_internal.hpp"

#include <algorithm>
#include <unordered_map>

namespace vorn::lsp {

using detail::DocBlock;
using detail::is_blank;
using detail::long_bracket_open;
using detail::quote;
using detail::starts_with;
using detail::trim;
using detail::trim_end;
using detail::TypedFunctionRewrite;

namespace {

// One flag per line: the line begins inside a long string or a long comment.
std::vector<char> long_bracket_line_flags(std::string_view s) {
    // The first line has no line break before it, so its flag is set here; each later flag is
    // pushed when its line break is passed. The count is therefore the number of line breaks plus
    // one, matching the line loop in parse_typed_source.
    std::vector<char> flags{0};
    enum class State { Code, Short, Long } state = State::Code;
    char quote_byte = 0;
    std::size_t level = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') flags.push_back(state == State::Long ? 1 : 0);
        switch (state) {
            case State::Code: {
                std::size_t after = 0;
                if (c == '"' || c == '\'') {
                    state = State::Short;
                    quote_byte = c;
                    ++i;
                } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
                    if (long_bracket_open(s, i + 2, level, after)) {
                        state = State::Long;
                        i = after;
                    } else {
                        // Stops on the line break, not after it, so that the next turn of the loop
                        // pushes the flag for the following line.
                        std::size_t nl = s.find('\n', i);
                        i = nl == std::string_view::npos ? s.size() : nl;
                    }
                } else if (long_bracket_open(s, i, level, after)) {
                    state = State::Long;
                    i = after;
                } else {
                    ++i;
                }
                break;
            }
            case State::Short:
                // A short string does not survive a bare line break, so an unclosed quote affects
                // its own line and no more.
                if (c == '\n') {
                    state = State::Code;
                    ++i;
                } else if (c == '\\') {
                    // The escaped byte may be a line break, which still starts a line.
                    if (i + 1 < s.size() && s[i + 1] == '\n') flags.push_back(0);
                    i += 2;
                } else {
                    if (c == quote_byte) state = State::Code;
                    ++i;
                }
                break;
            case State::Long:
                if (c == ']') {
                    std::size_t j = i + 1;
                    while (j < s.size() && s[j] == '=')
                        ++j;
                    // The closer needs as many "=" as the opener: "]==]" closes level 2 because j
                    // - i - 1 is 2. On a mismatch the scan moves by one byte, since the second
                    // bracket may begin the real closer, as in "]=]==]".
                    if (j - i - 1 == level && j < s.size() && s[j] == ']') {
                        state = State::Code;
                        i = j + 1;
                        break;
                    }
                }
                ++i;
                break;
        }
    }
    return flags;
}

// Trims ASCII white space and the multi-byte Unicode White_Space characters.
std::string_view trim_unicode(std::string_view s) {
    auto space_at_front = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        if (is_blank(t[0])) return 1;
        // Reads past the end give 0, and the cast keeps bytes from 0x80 up from comparing as
        // negative where char is signed.
        auto b = [&](std::size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0; };
        if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
        if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
        if (b(0) == 0xE2 && b(1) == 0x80 &&
            (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
            return 3;
        if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
        if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
        return 0;
    };
    // Tries the last one, two and three bytes and accepts a length when a space character fills it
    // exactly. For text ending in C2 A0, the byte A0 alone fails and the pair matches, so both
    // bytes go together.
    auto space_at_back = [&](std::string_view t) -> std::size_t {
        for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n)
            if (space_at_front(t.substr(t.size() - n)) == n) return n;
        return 0;
    };
    while (std::size_t n = space_at_front(s))
        s.remove_prefix(n);
    while (std::size_t n = space_at_back(s))
        s.remove_suffix(n);
    return s;
}

// Lines are trimmed before this test, so a bare "--!desc" has nothing after the prefix and does
// not match, nor does "--!description x".
bool blank_after(std::string_view t, std::string_view prefix) {
    return t.size() > prefix.size() && starts_with(t, prefix) &&
           (t[prefix.size()] == ' ' || t[prefix.size()] == '\t');
}

// The separator goes in front of a new line, not behind it, so the first line of a text gets no
// leading break.
void append_doc_line(std::string& text, std::string_view line) {
    if (!text.empty()) text += '\n';
    text += trim_unicode(line);
}

// Finds the text that a continuation line extends, or null when the last directive takes none. The
// pointer leads into the block, so it must be used before arg_docs grows or the block is reset.
std::string* doc_target_text(DocBlock& block) {
    using Target = DocBlock::Target;
    switch (block.target) {
        case Target::Description:
            return &block.description;
        case Target::Returns:
            return &block.returns;
        case Target::Argument:
            // The search runs from the back, so when an argument is documented twice the
            // continuation goes to the later entry.
            for (auto it = block.arg_docs.rbegin(); it != block.arg_docs.rend(); ++it)
                if (it->name == block.target_name) return &it->desc;
            return nullptr;
        case Target::None:
            return nullptr;
    }
    return nullptr;
}

// Matches the whole word after "--!", so "--!modules" is not taken for "--!module". Such a
// directive speaks for the module, and parse_typed_source drops the pending block on it.
bool is_module_directive(std::string_view t) {
    if (!starts_with(t, "--!") || t.size() == 3 || is_blank(t[3])) return false;
    std::string_view rest = t.substr(3);
    std::string_view word =
        rest.substr(0, std::find_if(rest.begin(), rest.end(), is_blank) - rest.begin());
    return word == "module" || word == "method" || word == "about" || word == "require" ||
           word == "global";
}

std::string_view first_word(std::string_view text) {
    text = trim(text);
    return text.substr(0, std::find_if(text.begin(), text.end(), is_blank) - text.begin());
}

// The first byte of code: leading white space, line comments and long comments are skipped.
std::size_t insertion_point(std::string_view s) {
    std::size_t i = 0;
    // The compiler skips a "#!" first line; generated text before it would make it code.
    if (s.substr(0, 2) == "#!") i = std::min(s.find('\n'), s.size());
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            i = detail::comment_end(s, i);
        } else {
            break;
        }
    }
    return i;
}

// Writes the output from the sorted rewrites and the finished records. It holds views and
// references, so the source, the rewrites, the records and the globals must all outlive it.
struct Assembly {
    std::string_view source;
    std::string_view source_name;
    const std::vector<TypedFunctionRewrite>& rewrites;
    const std::vector<TypedDoc>& docs;
    const std::vector<std::string>& globals;
    // Keys and values point into docs, so that vector must not change while this is in use. When a
    // name is defined twice, the later record wins, and both rewrites then emit it.
    std::unordered_map<std::string_view, const TypedDoc*> last_doc_named;
    bool some_doc_under_a_global = false;

    Assembly(std::string_view source, std::string_view source_name,
             const std::vector<TypedFunctionRewrite>& rewrites, const std::vector<TypedDoc>& docs,
             const std::vector<std::string>& globals)
        : source(source),
          source_name(source_name),
          rewrites(rewrites),
          docs(docs),
          globals(globals) {
        for (const TypedDoc& doc : docs) {
            last_doc_named[doc.name] = &doc;
            std::size_t dot = doc.name.find('.');
            if (dot != std::string::npos && is_global(std::string_view(doc.name).substr(0, dot)))
                some_doc_under_a_global = true;
        }
    }

    bool is_global(std::string_view name) const {
        return std::find(globals.begin(), globals.end(), name) != globals.end();
    }

    // The calls that also file a member function under the module's declared globals.
    void append_global_docs(std::string& out, const TypedDoc& doc) const {
        std::size_t dot = doc.name.find('.');
        if (globals.empty() || dot == std::string::npos || dot + 1 == doc.name.size()) return;
        std::string_view owner = std::string_view(doc.name).substr(0, dot);
        std::string_view member = std::string_view(doc.name).substr(dot + 1);
        bool owner_is_global = is_global(owner);
        if (!owner_is_global && some_doc_under_a_global) return;
        // With globals A and B, a record "A.f" is filed under A alone. A record "M.f" is filed
        // under both, but under neither once some record belongs to a declared global.
        for (const std::string& g : globals) {
            if (owner_is_global && g != owner) continue;
            out += "; " + render_typed_doc(doc, "globals/" + g + "/" + std::string(member), "");
        }
    }

    void after_rewrite(std::string& out, const TypedFunctionRewrite& w) const {
        // Closes the function and the call that the header opened, replacing the source's own
        // "end". What follows is joined with "; ", so no line break is added here.
        out += "end)";
        if (auto it = last_doc_named.find(w.name); it != last_doc_named.end()) {
            out += "; " + render_typed_doc(*it->second, it->second->name, source_name);
            append_global_docs(out, *it->second);
        }
    }

    // Rewrites nested inside a body are handled on an explicit stack, so a deeply nested
    // source cannot exhaust the thread's stack.
    void rewrite_range(std::string& out, std::size_t from, std::size_t to) const {
        // One range still being copied: to is where it stops, and next is the first rewrite it has
        // yet to look at.
        struct Frame {
            std::size_t to;
            std::size_t next;
            const TypedFunctionRewrite* rewrite;  // whose body this frame copies
        };
        std::vector<Frame> frames{{to, 0, nullptr}};
        std::size_t cursor = from;
        while (!frames.empty()) {
            Frame& frame = frames.back();
            // Sorted by start: a rewrite starting at or past the range's end cannot fit in it.
            std::size_t j = frame.next;
            // Passes over rewrites that begin before the cursor, which a nested frame has already
            // handled, and those whose closing "end" (3 bytes from w.end) would reach past this
            // range. The source of one that does not fit is copied as it stands.
            while (j < rewrites.size() && rewrites[j].start < frame.to &&
                   !(rewrites[j].start >= cursor && rewrites[j].end + 3 <= frame.to))
                ++j;
            if (j < rewrites.size() && rewrites[j].start < frame.to) {
                const TypedFunctionRewrite& w = rewrites[j];
                frame.next = j + 1;
                out.append(source.substr(cursor, w.start - cursor));
                out += w.header;
                cursor = w.body_start;
                // The push may move the vector's storage and leave frame dangling, so next is
                // saved before it and the loop restarts straight after.
                frames.push_back(Frame{w.end, j + 1, &w});
                continue;
            }
            out.append(source.substr(cursor, frame.to - cursor));
            const TypedFunctionRewrite* done = frame.rewrite;
            frames.pop_back();
            if (done) {
                after_rewrite(out, *done);
                // Steps over the 3 bytes of "end", already written as "end)". With an outer body
                // ending at 100 and an inner one at 60, the inner frame copies up to 60, the outer
                // resumes at 63 and stops at 100.
                cursor = done->end + 3;
            }
        }
    }
};

}  // namespace

ColumnMap insertion_record(std::string_view text, std::uint32_t width) {
    if (width == 0) return {};
    RewritePoint point;
    point.line = 1 + static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
    std::size_t nl = text.rfind('\n');
    std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    point.column = static_cast<std::uint32_t>(text.size() - line_start) + 1;
    point.width = width;
    return {point};
}

// Takes a column of the generated text back to the source. With an insertion at column 5 of width
// 40, column 50 becomes 10, column 20 lies inside the inserted text and becomes 5, and column 3
// stays.
std::uint32_t map_column(const ColumnMap& map, std::uint32_t line, std::uint32_t column) {
    // Goes backwards so that the last insertion is undone first; earlier points then apply to a
    // column that no longer counts it.
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
        if (it->line != line) continue;
        // The sum is taken in 64 bits so that a large column plus width cannot wrap around.
        std::uint64_t past = std::uint64_t{it->column} + it->width;
        if (column >= past)
            column -= it->width;
        else if (column >= it->column)
            column = it->column;
    }
    return column;
}

TypedSource parse_typed_source(std::string_view source, std::string_view source_name) {
    TypedSource result;
    const std::vector<char> flags = long_bracket_line_flags(source);
    // This list is returned to the caller and rendered into the preamble; the second scan serves
    // the expansion of aliases in parameter types.
    result.types = scan_type_decls(source, true);
    const std::vector<TypeDecl> all_types = scan_type_decls(source, false);

    std::vector<std::string> globals;
    bool global_types = false;
    std::vector<TypedFunctionRewrite> rewrites;
    detail::TypedFunctionRecogniser recogniser(source, all_types);
    DocBlock block;
    using Target = DocBlock::Target;

    std::size_t line_number = 0;
    // Runs once more when start equals the size, so source ending in a line break has a final
    // empty line, as the flags do. The counter advances in the loop header, so a skipped line
    // cannot put it out of step with them.
    for (std::size_t start = 0; start <= source.size(); ++line_number) {
        std::size_t nl = source.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? source.size() : nl;
        std::string_view line = source.substr(start, end - start);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos)
            line.remove_suffix(1);
        const std::size_t line_start = start;
        start = nl == std::string_view::npos ? source.size() + 1 : nl + 1;
        // Such a line is skipped whole, even if the bracket closes partway along it, and the
        // pending block is kept.
        if (line_number < flags.size() && flags[line_number]) continue;

        const std::string_view t = trim_unicode(line);
        if (t == "--!global-types") {
            global_types = true;
        } else if (blank_after(t, "--!global")) {
            std::string_view name = first_word(t.substr(9));
            if (detail::is_identifier(name) &&
                std::find(globals.begin(), globals.end(), name) == globals.end())
                globals.emplace_back(name);
        } else if (blank_after(t, "--!desc")) {
            append_doc_line(block.description, t.substr(8));
            block.target = Target::Description;
        } else if (blank_after(t, "--!arg")) {
            std::string_view r = trim_unicode(t.substr(7));
            auto space = std::find_if(r.begin(), r.end(), is_blank);
            // A name without a description adds no entry, and clearing the target keeps following
            // continuation lines from landing on an earlier argument.
            if (space == r.end()) {
                block.target = Target::None;
            } else {
                std::string_view name = r.substr(0, space - r.begin());
                std::string_view desc = trim_unicode(r.substr(space - r.begin()));
                block.arg_docs.push_back(ArgDoc{std::string(name), std::string(desc)});
                block.target = Target::Argument;
                block.target_name = std::string(name);
            }
        } else if (blank_after(t, "--!return")) {
            append_doc_line(block.returns, t.substr(10));
            block.target = Target::Returns;
        } else if (blank_after(t, "--!example")) {
            block.examples.emplace_back(trim_unicode(t.substr(11)));
            block.target = Target::None;
        } else if (blank_after(t, "--!deprecated")) {
            block.deprecated = std::string(trim_unicode(t.substr(14)));
            block.target = Target::None;
        } else if (t == "--!hidden") {
            block.hidden = true;
            block.target = Target::None;
        } else if (t.size() >= 5 && starts_with(t, "--!") && (t[3] == ' ' || t[3] == '\t') &&
                   (t[4] == ' ' || t[4] == '\t')) {
            if (std::string* text = doc_target_text(block)) append_doc_line(*text, t.substr(5));
        } else if (t == "--!") {
            std::string* text = doc_target_text(block);
            // A bare "--!" makes a paragraph break: "a" becomes "a\n", and the next line "b" gives
            // "a\n\nb". The check on the last byte stops repeated bare lines from adding more.
            if (text && !text->empty() && text->back() != '\n') *text += '\n';
        } else if (is_module_directive(t)) {
            block = DocBlock{};
        } else if (starts_with(t, "--") || t.empty()) {
            // Other directives ("--!strict"), blank lines and comments keep the block.
        } else {
            // Any other line is code. Whether or not it declares a typed function, the block is
            // spent, so documentation cannot slip down to a later declaration.
            recogniser.offer(line_start, line, block, result.docs, rewrites);
            block = DocBlock{};
        }
    }

    const std::string field_text = detail::global_field_calls(source, globals);

    // The headers pass this local to __typed_function, so it has to be defined ahead of the first
    // rewrite. The parts added here end in "; " instead of a line break.
    std::string preamble = "local __typed_source_name = " + quote(source_name) + "; ";
    std::string_view file;
    // "@/dir/a" gives "/dir/a", while "@name" keeps its "@" because no absolute path follows. A
    // name with neither mark leaves file empty.
    if (starts_with(source_name, "@")) {
        file = source_name.substr(1);
        if (!starts_with(file, "/")) file = source_name;
    } else if (starts_with(source_name, "/")) {
        file = source_name;
    }
    preamble += "local __FILE__ = " + quote(file) + "; ";
    if (!result.types.empty())
        preamble += detail::render_types_call(result.types, source_name, global_types) + "; ";
    if (!field_text.empty()) preamble += field_text + " ";

    // The copying loop stops looking at the first rewrite past its range, which is correct just
    // for ascending starts.
    std::stable_sort(rewrites.begin(), rewrites.end(),
                     [](const TypedFunctionRewrite& a, const TypedFunctionRewrite& b) {
                         return a.start < b.start;
                     });
    std::size_t insert_at = insertion_point(source);
    // An indented first declaration starts its line before the first code byte; the preamble
    // then goes before its indentation so that the whole declaration is rewritten.
    if (!rewrites.empty()) insert_at = std::min(insert_at, rewrites.front().start);

    std::string& out = result.source;
    out.reserve(source.size() + preamble.size() + 64);
    out.append(source.substr(0, insert_at));
    // Source that ends in a comment without a line break would swallow the preamble into that
    // comment. The break is added before the insertion is recorded, so the recorded line and
    // column account for it.
    if (!source.empty() && insert_at == source.size() && source.back() != '\n') out += '\n';
    result.column_map = insertion_record(out, static_cast<std::uint32_t>(preamble.size()));
    out += preamble;
    Assembly assembly{source, source_name, rewrites, result.docs, globals};
    // The text before insert_at is already in the output, so copying starts there.
    assembly.rewrite_range(out, insert_at, source.size());
    return result;
}

}  // namespace vorn::lsp

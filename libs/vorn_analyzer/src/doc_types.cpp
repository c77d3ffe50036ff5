/*
 * Produces Luau type text from documentation strings and from structured schemas. One path takes
 * raw type text and replaces alias names with their bodies, under limits on size, depth and
 * repetition. The other walks schema types, with render_schema_type and render_schema_record
 * calling each other for nested records, and create_signatures wraps the result into one function
 * type per visible schema. The remaining helpers quote strings and split parameter and name lists.
 */
#include "vorn_analyzer/doc_types.hpp"

#include "text.hpp"

namespace vorn::analyzer {
namespace {

using text::is_space;

std::string doc_types_trim(std::string_view s) {
    return std::string(text::trim(s));
}

// ASCII letters and "_" start words; bytes of multi-byte characters are taken as letters, so a
// non-ASCII name stays one word.
bool starts_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool continues_word(unsigned char c) {
    return starts_word(c) || (c >= '0' && c <= '9');
}

// Both limits bound the growth of nested aliases: text longer than 1024 bytes is not scanned
// further, and passes run at depths 0 to 3 only.
constexpr std::size_t kMaxExpandedText = 1024;
constexpr int kMaxExpansionDepth = 3;

// Returns the first alias of that name that may still be replaced, or null. Names already in
// inlined are refused, so an alias whose body mentions itself is opened once and then stays a
// name. The pointer refers into aliases, which must stay unchanged while it is used.
const DocTypeAlias* inlinable(const std::vector<DocTypeAlias>& aliases, std::string_view name,
                              const std::vector<std::string>& inlined) {
    for (const DocTypeAlias& alias : aliases) {
        if (alias.skip || alias.name != name) continue;
        bool done = false;
        for (const std::string& n : inlined)
            done = done || n == name;
        if (done || alias.body.find("AssetRef") != std::string::npos) continue;
        return &alias;
    }
    return nullptr;
}

// Merges the call operators of several lambdas into one overload set, so std::visit picks the
// lambda whose parameter matches the held alternative.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Deduces the base classes from the lambdas listed in the braces.
template <class... F>
Overload(F...) -> Overload<F...>;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string quoted(const std::string& literal) {
    return "\"" + literal + "\"";
}

// Options that create_signatures puts ahead of the schema's own fields; the text has no braces
// because it is spliced into a record.
constexpr std::string_view kCommonCreateOptions =
    "folder: string?, dest: string?, into: any?, overwrite: boolean?";

}  // namespace

std::string quote_luau_string(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 32) {
            // Three digits are written even for small values, so a digit that follows in the text
            // cannot be read as part of the escape. Byte 27 gives 0, 2, 7, that is "\027".
            out += '\\';
            out += static_cast<char>('0' + c / 100);
            out += static_cast<char>('0' + c / 10 % 10);
            out += static_cast<char>('0' + c % 10);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Splits texts such as "count?: number" into name "count", type "number" and optional set. A "?"
// at the end of either the name or the type marks the parameter optional and is removed. Blank
// entries and a bare "..." yield no declaration, so the result can be shorter than the input.
std::vector<ParamDecl> split_param_decls(const std::vector<std::string>& texts) {
    std::vector<ParamDecl> out;
    for (const std::string& raw : texts) {
        std::string text = doc_types_trim(raw);
        if (text.empty() || text == "...") continue;
        ParamDecl decl;
        // Only the first colon separates name from type, so "opts: { a: number }" keeps the colon
        // inside its record type.
        auto colon = text.find(':');
        decl.name = doc_types_trim(text.substr(0, colon));
        decl.type = colon == std::string::npos ? "any" : doc_types_trim(text.substr(colon + 1));
        // A missing type after the colon becomes "any", which also keeps the back() call below off
        // an empty string.
        if (decl.type.empty()) decl.type = "any";
        if (!decl.name.empty() && decl.name.back() == '?') {
            decl.name.pop_back();
            decl.optional = true;
        }
        if (decl.type.back() == '?') {
            decl.type = doc_types_trim(decl.type.substr(0, decl.type.size() - 1));
            decl.optional = true;
        }
        out.push_back(std::move(decl));
    }
    return out;
}

// Replaces alias names with their parenthesised bodies and calls itself on the result until
// nothing changes or a limit is hit. The inlined list is shared by all passes and grows as aliases
// are opened, so a name already replaced stays as written when it turns up again. Pass the same
// list on only if that memory should carry over.
std::string expand_doc_type_aliases(std::string_view raw, const std::vector<DocTypeAlias>& aliases,
                                    int depth, std::vector<std::string>& inlined) {
    std::string text = doc_types_trim(raw);
    if (text.size() > kMaxExpandedText || depth > kMaxExpansionDepth || aliases.empty())
        return text;

    // Text that is just one alias, perhaps with "?", is handled first. "Foo?" looks up "Foo" and
    // becomes "(body)?", so the parentheses make the "?" apply to the whole body.
    std::string whole = text;
    if (!whole.empty() && whole.back() == '?') whole.pop_back();
    whole = doc_types_trim(whole);
    if (const DocTypeAlias* alias = inlinable(aliases, whole, inlined)) {
        inlined.push_back(alias->name);
        std::string expanded = text;
        expanded.replace(expanded.find(alias->name), alias->name.size(),
                         "(" + doc_types_trim(alias->body) + ")");
        return expand_doc_type_aliases(expanded, aliases, depth + 1, inlined);
    }

    std::string out;
    // Inside "<...>" the text is copied as it is: in "Map<Foo>" the word "Map" is looked up, while
    // "Foo" is left alone.
    int generic_depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '<' || c == '>') {
            // Saturating: the ">" of an arrow before any "<" must not open generics later on.
            if (c == '<')
                ++generic_depth;
            else if (generic_depth > 0)
                --generic_depth;
            out += text[i++];
        } else if (generic_depth > 0 || !starts_word(c)) {
            out += text[i++];
        } else {
            std::size_t end = i;
            while (end < text.size() && continues_word(static_cast<unsigned char>(text[end])))
                ++end;
            std::string_view word = std::string_view(text).substr(i, end - i);
            std::size_t next = end;
            while (next < text.size() && is_space(text[next]))
                ++next;
            // A word followed by ":" is a field or parameter name, not a type, so it must not be
            // replaced.
            bool field_name = next < text.size() && text[next] == ':';
            const DocTypeAlias* alias = nullptr;
            if (!field_name && out.size() < kMaxExpandedText)
                alias = inlinable(aliases, word, inlined);
            if (alias) {
                inlined.push_back(alias->name);
                out += "(" + doc_types_trim(alias->body) + ")";
            } else {
                out += word;
            }
            i = end;
        }
    }
    // A pass that grew past the limit is dropped and the text from before it is returned; a pass
    // that changed nothing ends the recursion.
    if (out != text && out.size() <= kMaxExpandedText)
        return expand_doc_type_aliases(out, aliases, depth + 1, inlined);
    return text;
}

// Renders one schema type, recursing through lists, unions and records. A list's element pointer
// is dereferenced unchecked, so it must be set.
std::string render_schema_type(const SchemaFieldType& type) {
    using T = SchemaFieldType;
    return std::visit(
        Overload{
            [](const T::String&) -> std::string { return "string"; },
            [](const T::Number&) -> std::string { return "number"; },
            [](const T::Boolean&) -> std::string { return "boolean"; },
            [](const T::Any&) -> std::string { return "any"; },
            [](const T::Literals& l) {
                std::vector<std::string> parts;
                for (const std::string& v : l.values)
                    parts.push_back(quoted(v));
                return "(" + join(parts, " | ") + ")";
            },
            [](const T::List& l) { return "{ " + render_schema_type(*l.element) + " }"; },
            [](const T::Union& u) {
                std::vector<std::string> parts;
                for (const T& member : u.members) {
                    // Literals directly inside a union are added one by one, giving ("a" | "b" |
                    // number) instead of a nested group for the literals.
                    if (const auto* lits = std::get_if<T::Literals>(&member.kind))
                        for (const std::string& v : lits->values)
                            parts.push_back(quoted(v));
                    else
                        parts.push_back(render_schema_type(member));
                }
                return "(" + join(parts, " | ") + ")";
            },
            [](const T::Record& r) { return render_schema_record(r.fields, r.indexer.get()); },
        },
        type.kind);
}

// Fields keep their given order and the indexer, when not null, comes last. An optional field gets
// its "?" after the type, as in "size: number?".
std::string render_schema_record(const std::vector<SchemaField>& fields,
                                 const SchemaFieldType* indexer) {
    std::vector<std::string> parts;
    for (const SchemaField& f : fields)
        parts.push_back(f.name + ": " + render_schema_type(f.type) + (f.optional ? "?" : ""));
    if (indexer) parts.push_back("[string]: " + render_schema_type(*indexer));
    if (parts.empty()) return "{}";
    return "{ " + join(parts, ", ") + " }";
}

// Renders each schema that is not hidden as a function type taking the literal name, a string and
// an options record.
std::vector<std::string> create_signatures(const std::vector<CreateSchema>& schemas) {
    std::vector<std::string> out;
    for (const CreateSchema& schema : schemas) {
        if (schema.hidden) continue;
        std::string options = render_schema_record(schema.fields, schema.indexer.get());
        // Opens the rendered record to put the common options in front. "{ size: number }" leaves
        // "size: number", which is appended after them, while "{}" leaves nothing and must not add
        // a trailing comma.
        if (options.size() >= 2 && options.front() == '{' && options.back() == '}') {
            std::string inner =
                doc_types_trim(std::string_view(options).substr(1, options.size() - 2));
            options = inner.empty()
                          ? "{ " + std::string(kCommonCreateOptions) + " }"
                          : "{ " + std::string(kCommonCreateOptions) + ", " + inner + " }";
        }
        // The options argument may be omitted only if no field is required; a schema without
        // fields therefore gets the "?" too.
        bool all_optional = true;
        for (const SchemaField& f : schema.fields)
            all_optional = all_optional && f.optional;
        out.push_back("((\"" + schema.name + "\", string, " + options + (all_optional ? "?" : "") +
                      ") -> CreateResult)");
    }
    return out;
}

// Commas and whitespace both separate, and runs of them give no empty names: "a, b,,c" yields a, b
// and c.
std::vector<std::string> split_name_list(std::string_view text) {
    std::vector<std::string> names;
    std::string current;
    for (char c : text) {
        if (c == ',' || is_space(c)) {
            if (!current.empty()) names.push_back(std::move(current));
            // Brings the moved-from string back to a known empty state before the next name is
            // collected.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) names.push_back(std::move(current));
    return names;
}

// Keeps module entries whose path starts with "tools/" and has no "@", and turns slashes into
// dots: "tools/build/run" becomes "tools.build.run".
std::vector<std::string> tool_module_names(const std::vector<AnalysisFileEntry>& entries) {
    std::vector<std::string> names;
    for (const AnalysisFileEntry& e : entries) {
        if (!e.is_module_entry || e.path.rfind("tools/", 0) != 0 ||
            e.path.find('@') != std::string::npos)
            continue;
        std::string name = e.path;
        for (char& c : name)
            if (c == '/') c = '.';
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace vorn::analyzer

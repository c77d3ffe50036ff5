#pragma once
// Types as plain text: the documentation that `--!` directives and typed function declarations
// produce, the option schemas of creatable asset kinds shown to users and agents, and the name
// lists of directives.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorn_analyzer/syntax.hpp"

namespace vorn::analyzer {

// A double-quoted Luau string literal of the text.
std::string quote_luau_string(std::string_view text);

struct ParamDecl {
    std::string name;
    std::string type;  // "any" when none was written
    bool optional = false;
    bool operator==(const ParamDecl&) const = default;
};

// "name?: T", "name: T?" and "name" into declarations; blank entries and "..." are skipped.
std::vector<ParamDecl> split_param_decls(const std::vector<std::string>& texts);

// A local type alias as the typed-source reader collects it from a file.
struct DocTypeAlias {
    std::string name;
    std::string body;
    bool skip = false;  // never inlined
};

// Inlines the file's aliases into a documentation type text, each at most once across the whole
// expansion (`inlined` is shared by every level), at most four levels deep, never inside
// generic arguments and never an alias that mentions AssetRef.
std::string expand_doc_type_aliases(std::string_view text, const std::vector<DocTypeAlias>& aliases,
                                    int depth, std::vector<std::string>& inlined);

struct SchemaField;

// The type of one option field of a creatable kind.
struct SchemaFieldType {
    struct String {};
    struct Number {};
    struct Boolean {};
    struct Any {};
    struct Literals {
        std::vector<std::string> values;
    };
    struct List {
        Box<SchemaFieldType> element;
    };
    struct Union {
        std::vector<SchemaFieldType> members;
    };
    struct Record {
        std::vector<SchemaField> fields;
        Box<SchemaFieldType> indexer;  // the value type of `[string]: T`, when present
    };
    using Kind = std::variant<String, Number, Boolean, Any, Literals, List, Union, Record>;
    Kind kind;
};

struct SchemaField {
    std::string name;
    SchemaFieldType type;
    bool optional = false;
};

// One creatable kind.
struct CreateSchema {
    std::string name;
    std::vector<SchemaField> fields;
    Box<SchemaFieldType> indexer;
    bool hidden = false;
};

std::string render_schema_type(const SchemaFieldType& type);
std::string render_schema_record(const std::vector<SchemaField>& fields,
                                 const SchemaFieldType* indexer);
// `(("kind", string, { folder: string?, ... }?) -> CreateResult)` per shown kind, in order.
std::vector<std::string> create_signatures(const std::vector<CreateSchema>& schemas);

// The names between commas and white space.
std::vector<std::string> split_name_list(std::string_view text);

// A file of an analysis run, as the driver lists it.
struct AnalysisFileEntry {
    std::string path;              // relative to the source root, "tools/a/b.luau"
    bool is_module_entry = false;  // the driver treats the file as a module
};

// The dotted names ("tools.a.b.luau") of the run's tool modules, in order.
std::vector<std::string> tool_module_names(const std::vector<AnalysisFileEntry>& entries);

}  // namespace vorn::analyzer

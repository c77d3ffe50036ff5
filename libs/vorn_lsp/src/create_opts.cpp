// The creation-options schema: type annotations to value shapes, default literals checked
// against them, and the line-by-line reading of a module's `onCreate` and its doc block.

#include "vorn_lsp/create_opts.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "lint_internal.hpp"
#include "vorn_analyzer/api_doc_types.hpp"

namespace vorn::lsp {

using analyzer::TypeExpr;

const std::string_view kCreateOptsSubset =
    "supported subset: string, number, boolean, any, unions (A | B), arrays { T }, nested "
    "tables, [string] indexers";

namespace {

constexpr int kMaxAliasLevels = 4;

Error unsupported(std::string_view what) {
    return make_error(std::string(what) + " — " + std::string(kCreateOptsSubset));
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_word(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool create_opts_starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view trim_start_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front()))
        s.remove_prefix(1);
    return s;
}

Shape simple(Shape::Kind kind) {
    Shape s;
    s.kind = kind;
    return s;
}

bool is_nil(const TypeExpr& t) {
    return t.as<TypeExpr::Nil>() != nullptr;
}

Result<Shape> union_shape(const TypeExpr::Union& u) {
    std::vector<std::string> literals;
    std::vector<Shape> arms;
    bool any_arm = false;
    for (const TypeExpr& arm : u.members) {
        if (is_nil(arm)) continue;
        any_arm = true;
        if (const auto* lit = arm.as<TypeExpr::StringLiteral>()) {
            literals.push_back(lit->value);
            continue;
        }
        auto converted = shape_from_type_expr(arm);
        if (!converted) return make_error(converted.error());
        arms.push_back(std::move(*converted));
    }
    if (!any_arm)
        return make_error(
            "a nil-only union carries no value type — give the union at least one non-nil arm");
    if (!literals.empty()) {
        Shape lit = simple(Shape::Kind::Literals);
        lit.literals = std::move(literals);
        arms.insert(arms.begin(), std::move(lit));
    }
    if (arms.size() == 1) return std::move(arms.front());
    Shape out = simple(Shape::Kind::Union);
    out.items = std::move(arms);
    return out;
}

Result<Shape> table_shape(const TypeExpr::Table& table) {
    std::vector<const TypeExpr::Prop*> named;
    std::vector<const TypeExpr::Indexer*> indexers;
    std::vector<const TypeExpr::Element*> positional;
    for (const auto& entry : table.entries) {
        if (const auto* p = std::get_if<TypeExpr::Prop>(&entry)) {
            named.push_back(p);
        } else if (const auto* i = std::get_if<TypeExpr::Indexer>(&entry)) {
            indexers.push_back(i);
        } else {
            positional.push_back(&std::get<TypeExpr::Element>(entry));
        }
    }
    if (positional.empty()) {
        Shape out = simple(Shape::Kind::Table);
        if (indexers.size() > 1)
            return make_error("at most one [string] indexer is allowed in a CreateOpts table type");
        if (indexers.size() == 1) {
            const TypeExpr& key = *indexers.front()->key;
            if (!key.as<TypeExpr::String>())
                return make_error("only [string] indexers are supported in CreateOpts — got [" +
                                  std::string(type_expr_kind_name(key)) + "]");
            auto value = shape_from_type_expr(*indexers.front()->value);
            if (!value) return make_error(value.error());
            out.indexer = std::make_shared<const Shape>(std::move(*value));
        }
        for (const TypeExpr::Prop* p : named) {
            auto [inner, opt] = split_optional(*p->type);
            auto shape = shape_from_type_expr(inner);
            if (!shape) return make_error(shape.error());
            out.fields.push_back(
                OptParam{p->name, "", std::nullopt, std::move(*shape), p->optional || opt});
        }
        return out;
    }
    if (positional.size() == 1 && named.empty() && indexers.empty()) {
        auto item = shape_from_type_expr(*positional.front()->type);
        if (!item) return make_error(item.error());
        Shape out = simple(Shape::Kind::Array);
        out.items.push_back(std::move(*item));
        return out;
    }
    return make_error(
        "mixed positional and named fields in a table type are not supported in CreateOpts — use "
        "either `{ T }` for an array or `{ field: T, … }` for a record");
}

bool is_number_text(std::string_view v) {
    if (!v.empty() && v.front() == '-') v.remove_prefix(1);
    if (v.empty()) return false;
    int dots = 0;
    for (char c : v) {
        if (c == '.') {
            if (++dots > 1) return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::string mismatch(std::string_view name, std::string_view v, const Shape& shape) {
    return "--!default for `" + std::string(name) + "`: literal `" + std::string(v) +
           "` does not match declared type `" + std::string(shape_kind_name(shape)) + "`";
}

}  // namespace

std::string_view shape_kind_name(const Shape& shape) {
    switch (shape.kind) {
        case Shape::Kind::String:
            return "string";
        case Shape::Kind::Number:
            return "number";
        case Shape::Kind::Boolean:
            return "boolean";
        case Shape::Kind::Any:
            return "any";
        case Shape::Kind::Literals:
            return "string-literal union";
        case Shape::Kind::Array:
            return "array";
        case Shape::Kind::Union:
            return "union";
        case Shape::Kind::Table:
            break;
    }
    return "table";
}

std::string_view type_expr_kind_name(const TypeExpr& type) {
    struct Names {
        std::string_view operator()(const TypeExpr::Nil&) const { return "nil"; }
        std::string_view operator()(const TypeExpr::Boolean&) const { return "boolean"; }
        std::string_view operator()(const TypeExpr::Number&) const { return "number"; }
        std::string_view operator()(const TypeExpr::String&) const { return "string"; }
        std::string_view operator()(const TypeExpr::Any&) const { return "any"; }
        std::string_view operator()(const TypeExpr::Unknown&) const { return "unknown"; }
        std::string_view operator()(const TypeExpr::Never&) const { return "never"; }
        std::string_view operator()(const TypeExpr::StringLiteral&) const {
            return "string literal";
        }
        std::string_view operator()(const TypeExpr::Named& n) const {
            return n.args.empty() ? "named type" : "generic";
        }
        std::string_view operator()(const TypeExpr::Table&) const { return "table"; }
        std::string_view operator()(const TypeExpr::Function&) const { return "function type"; }
        std::string_view operator()(const TypeExpr::Union&) const { return "union"; }
        std::string_view operator()(const TypeExpr::Intersection&) const { return "intersection"; }
        std::string_view operator()(const TypeExpr::Optional&) const { return "optional"; }
        std::string_view operator()(const TypeExpr::Typeof&) const { return "typeof"; }
        std::string_view operator()(const TypeExpr::PackRef&) const { return "type pack"; }
        std::string_view operator()(const TypeExpr::Pack&) const { return "tuple"; }
    };
    return std::visit(Names{}, type.kind);
}

std::string schema_type_text(const Shape& shape) {
    auto joined = [](const std::vector<std::string>& parts, std::string_view sep) {
        std::string out;
        for (const std::string& p : parts)
            out += (out.empty() ? "" : std::string(sep)) + p;
        return out;
    };
    std::vector<std::string> parts;
    switch (shape.kind) {
        case Shape::Kind::Literals:
            for (const std::string& l : shape.literals)
                parts.push_back("\"" + l + "\"");
            return "(" + joined(parts, " | ") + ")";
        case Shape::Kind::Array:
            return "{ " + (shape.items.empty() ? "any" : schema_type_text(shape.items.front())) +
                   " }";
        case Shape::Kind::Union:
            for (const Shape& s : shape.items)
                parts.push_back(schema_type_text(s));
            return "(" + joined(parts, " | ") + ")";
        case Shape::Kind::Table:
            for (const OptParam& p : shape.fields)
                parts.push_back(p.name + ": " + schema_type_text(p.shape) +
                                (p.optional ? "?" : ""));
            if (shape.indexer) parts.push_back("[string]: " + schema_type_text(*shape.indexer));
            return parts.empty() ? "{}" : "{ " + joined(parts, ", ") + " }";
        default:
            return std::string(shape_kind_name(shape));
    }
}

std::pair<TypeExpr, bool> split_optional(const TypeExpr& type) {
    if (const auto* o = type.as<TypeExpr::Optional>()) return {*o->inner, true};
    if (const auto* u = type.as<TypeExpr::Union>()) {
        const auto nils = std::count_if(u->members.begin(), u->members.end(), is_nil);
        if (nils > 0) {
            if (u->members.size() - static_cast<std::size_t>(nils) == 1)
                return {*std::find_if_not(u->members.begin(), u->members.end(), is_nil), true};
            return {type, true};
        }
    }
    return {type, false};
}

Result<Shape> shape_from_type_expr(const TypeExpr& type) {
    if (type.as<TypeExpr::Boolean>()) return simple(Shape::Kind::Boolean);
    if (type.as<TypeExpr::Number>()) return simple(Shape::Kind::Number);
    if (type.as<TypeExpr::String>()) return simple(Shape::Kind::String);
    if (type.as<TypeExpr::Any>()) return simple(Shape::Kind::Any);
    if (const auto* lit = type.as<TypeExpr::StringLiteral>()) {
        Shape s = simple(Shape::Kind::Literals);
        s.literals.push_back(lit->value);
        return s;
    }
    if (const auto* o = type.as<TypeExpr::Optional>()) return shape_from_type_expr(*o->inner);
    if (const auto* n = type.as<TypeExpr::Named>(); n && n->args.empty())
        return unsupported("unresolved type alias `" + n->name + "`");
    if (type.as<TypeExpr::Function>())
        return unsupported("function types are not supported in CreateOpts");
    if (type.as<TypeExpr::Intersection>())
        return unsupported("intersection types (&) are not supported in CreateOpts");
    if (const auto* u = type.as<TypeExpr::Union>()) return union_shape(*u);
    if (const auto* t = type.as<TypeExpr::Table>()) return table_shape(*t);
    return unsupported("`" + std::string(type_expr_kind_name(type)) +
                       "` is not supported in CreateOpts");
}

Result<void> check_default_literal(std::string_view name, std::string_view text,
                                   const Shape& shape) {
    const std::string_view v = lint_detail::trim(text);
    if (shape.kind == Shape::Kind::Union) {
        for (const Shape& member : shape.items)
            if (check_default_literal(name, v, member)) return {};
        return make_error("--!default for `" + std::string(name) + "`: literal `" + std::string(v) +
                          "` does not match any arm of union type `" + schema_type_text(shape) +
                          "`");
    }
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        if (shape.kind == Shape::Kind::String) return {};
        if (shape.kind == Shape::Kind::Literals) {
            const std::string_view inner = v.substr(1, v.size() - 2);
            if (std::find(shape.literals.begin(), shape.literals.end(), inner) !=
                shape.literals.end())
                return {};
            std::string list;
            for (const std::string& l : shape.literals)
                list += (list.empty() ? "\"" : ", \"") + l + "\"";
            return make_error("--!default for `" + std::string(name) + "`: `" + std::string(v) +
                              "` is not one of the allowed values [" + list + "]");
        }
        return make_error(mismatch(name, v, shape));
    }
    if (v == "true" || v == "false") {
        if (shape.kind == Shape::Kind::Boolean) return {};
        return make_error(mismatch(name, v, shape));
    }
    if (!v.empty() && v.front() == '{' && v.back() == '}' && bracket_balance(v) == 0) {
        if (shape.kind == Shape::Kind::Array || shape.kind == Shape::Kind::Table) return {};
        return make_error(mismatch(name, v, shape));
    }
    if (is_number_text(v)) {
        if (shape.kind == Shape::Kind::Number) return {};
        return make_error(mismatch(name, v, shape));
    }
    const bool word = std::all_of(v.begin(), v.end(), [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    return make_error(
        "--!default value must be a Luau literal (string, decimal number, boolean, or table "
        "constructor) (got `" +
        std::string(v) + "`" + (word ? " — did you mean \"" + std::string(v) + "\"?" : "") + ")");
}

std::optional<std::pair<std::string, std::string>> split_directive_name(std::string_view text) {
    const auto space = std::find_if(text.begin(), text.end(), is_ascii_space);
    if (space == text.end()) return std::nullopt;
    const auto at = static_cast<std::size_t>(space - text.begin());
    return std::make_pair(std::string(text.substr(0, at)),
                          std::string(lint_detail::trim(text.substr(at))));
}

std::optional<std::string> extract_param_list(std::string_view text) {
    text = trim_start_ascii(text);
    if (text.empty() || text.front() != '(') return std::nullopt;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            if (depth == 1) return std::string(text.substr(1, i - 1));
            --depth;
        }
    }
    return std::string(text.substr(1));
}

std::int64_t bracket_balance(std::string_view text) {
    std::int64_t balance = 0;
    for (char c : text) {
        if (c == '(' || c == '{') ++balance;
        if (c == ')' || c == '}') --balance;
    }
    return balance;
}

void append_with_space(std::string& target, std::string_view text) {
    if (!target.empty()) target += ' ';
    target += text;
}

namespace {

std::vector<std::string_view> source_lines(std::string_view source) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= source.size();) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = source.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool is_identifier(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
    return std::all_of(name.begin(), name.end(), is_word);
}

struct ModuleAliases {
    std::map<std::string, std::string> bodies;  // by name, later ones replacing earlier ones
    std::vector<bool> alias_line;               // per line: part of an alias declaration
};

ModuleAliases scan_aliases(const std::vector<std::string_view>& lines) {
    ModuleAliases out;
    out.alias_line.assign(lines.size(), false);
    auto& aliases = out.bodies;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lint_detail::trim(lines[i]);
        std::string_view rest;
        if (create_opts_starts_with(line, "export type ")) {
            rest = line.substr(12);
        } else if (create_opts_starts_with(line, "type ")) {
            rest = line.substr(5);
        } else {
            continue;
        }
        const std::size_t eq = rest.find(" = ");
        if (eq == std::string_view::npos) continue;
        const std::string_view name = lint_detail::trim(rest.substr(0, eq));
        if (!is_identifier(name)) continue;
        std::string body(lint_detail::trim(rest.substr(eq + 3)));
        out.alias_line[i] = true;
        while (bracket_balance(body) >= 1 && i + 1 < lines.size()) {
            body += "\n" + std::string(lint_detail::trim(lines[++i]));
            out.alias_line[i] = true;
        }
        body = std::string(lint_detail::trim(body));
        aliases[std::string(name)] = std::move(body);
    }
    return out;
}

std::string_view last_segment(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    return lint_detail::trim(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

enum class OnCreateForm { None, Assignment, Declaration };

// How the line defines onCreate, with the text the parameter list starts in.
std::pair<OnCreateForm, std::string_view> on_create_form(std::string_view line) {
    if (line.find("onCreate") != std::string_view::npos) {
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos && (eq + 1 >= line.size() || line[eq + 1] != '=')) {
            const std::string_view rhs = lint_detail::trim(line.substr(eq + 1));
            if (last_segment(lint_detail::trim(line.substr(0, eq))) == "onCreate" &&
                create_opts_starts_with(rhs, "function"))
                return {OnCreateForm::Assignment, trim_start_ascii(rhs.substr(8))};
        }
    }
    std::string_view rest = trim_start_ascii(line);
    if (create_opts_starts_with(rest, "local ")) rest = trim_start_ascii(rest.substr(6));
    if (create_opts_starts_with(rest, "typed ")) rest = trim_start_ascii(rest.substr(6));
    if (!create_opts_starts_with(rest, "function ")) return {OnCreateForm::None, {}};
    rest = trim_start_ascii(rest.substr(9));
    const std::size_t paren = rest.find('(');
    if (last_segment(lint_detail::trim(rest.substr(0, paren))) != "onCreate")
        return {OnCreateForm::None, {}};
    return {OnCreateForm::Declaration,
            paren == std::string_view::npos ? std::string_view() : rest.substr(paren)};
}

std::int64_t open_parens(std::string_view text) {
    std::int64_t depth = 0;
    bool seen = false;
    for (char c : text) {
        if (c == '(') {
            ++depth;
            seen = true;
        } else if (c == ')' && seen) {
            --depth;
        }
    }
    return depth;
}

std::vector<std::string> split_params(std::string_view text) {
    std::vector<std::string> params;
    std::int64_t depth = 0;
    std::string current;
    for (char c : text) {
        if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
        if ((c == ')' || c == '>' || c == ']' || c == '}') &&
            depth > std::numeric_limits<std::int32_t>::min())
            --depth;
        if (c == ',' && depth == 0) {
            params.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) params.push_back(std::move(current));
    return params;
}

std::string substitute_aliases(std::string text,
                               const std::map<std::string, std::string>& aliases) {
    for (const auto& [name, body] : aliases) {
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            const bool at_word =
                text.compare(i, name.size(), name) == 0 && (i == 0 || !is_word(text[i - 1])) &&
                (i + name.size() >= text.size() || !is_word(text[i + name.size()]));
            if (at_word) {
                out += "(" + body + ")";
                i += name.size();
            } else {
                out += text[i++];
            }
        }
        text = std::move(out);
    }
    return text;
}

bool unresolved_alias(const std::string& message) {
    return message.find("unresolved type alias") != std::string::npos;
}

Result<Shape> parse_shape(std::string_view text) {
    auto parsed = analyzer::parse_type_text(text);
    if (!parsed) return make_error(parsed.error().message);
    return shape_from_type_expr(split_optional(*parsed).first);
}

struct CreateOptsDocBlock {
    std::string desc;
    std::vector<std::pair<std::string, std::string>> args;
    std::vector<std::pair<std::string, std::string>> defaults;
    std::vector<std::string> examples;
};

Result<CreateOpts> options_schema(std::string_view second_param,
                                  const std::map<std::string, std::string>& aliases,
                                  const CreateOptsDocBlock& doc) {
    CreateOpts out;
    out.desc = doc.desc;
    for (const std::string& e : doc.examples)
        out.example += (out.example.empty() ? "" : "\n") + e;
    auto legacy = [&] {
        out.legacy = true;
        return out;
    };

    std::string_view param = lint_detail::trim(second_param);
    while (create_opts_starts_with(param, "..."))
        param.remove_prefix(3);
    const std::size_t colon = param.find(':');
    if (colon == std::string_view::npos) return legacy();
    std::string_view type_text = lint_detail::trim(param.substr(colon + 1));
    while (!type_text.empty() && type_text.back() == '?')
        type_text.remove_suffix(1);
    std::string t(lint_detail::trim(type_text));
    if (t.empty() || t == "any") return legacy();

    for (int lookup = 0; lookup < kMaxAliasLevels + 1; ++lookup) {
        auto it = aliases.find(t);
        if (it == aliases.end()) break;
        t = it->second;
    }
    if (aliases.count(t))
        return make_error("alias resolution too deep (max " + std::to_string(kMaxAliasLevels) +
                          " levels): `" + t + "`");
    const std::string t0 = t;
    auto parsed = analyzer::parse_type_text(t0);
    if (!parsed)
        return make_error(
            "failed to parse opts type `" + t0 + "`: " +
            (parsed.error().message.empty() ? std::string("parse error") : parsed.error().message));
    auto shape = shape_from_type_expr(split_optional(*parsed).first);
    if (!shape && unresolved_alias(shape.error()) && !aliases.empty()) {
        std::string latest = shape.error();
        std::string current = t0;
        for (int pass = 1;; ++pass) {
            if (pass > kMaxAliasLevels)
                return make_error("alias resolution too deep (max " +
                                  std::to_string(kMaxAliasLevels) + " levels) in type: `" + t0 +
                                  "`");
            std::string next = substitute_aliases(current, aliases);
            if (next == current) return make_error(latest);
            auto attempt = parse_shape(next);
            if (attempt) {
                shape = std::move(attempt);
                break;
            }
            if (!analyzer::parse_type_text(next)) return make_error(latest);
            if (!unresolved_alias(attempt.error())) return make_error(attempt.error());
            latest = attempt.error();
            current = std::move(next);
        }
    }
    if (!shape) return make_error(shape.error());
    if (shape->kind != Shape::Kind::Table)
        return make_error("opts must be a table type, got `" +
                          std::string(shape_kind_name(*shape)) + "`");
    if (shape->fields.empty() && shape->indexer && shape->indexer->kind == Shape::Kind::Any)
        return legacy();

    auto find_param = [&](std::string_view name) -> OptParam* {
        for (OptParam& p : shape->fields)
            if (p.name == name) return &p;
        return nullptr;
    };
    for (const auto& [name, desc] : doc.args) {
        if (!create_opts_starts_with(name, "opts.")) continue;
        const std::string field = name.substr(5);
        OptParam* p = find_param(field);
        if (!p)
            return make_error("--!arg references unknown field `" + field +
                              "` (not declared in opts type)");
        p->desc = desc;
    }
    for (const auto& [name, value] : doc.defaults) {
        if (!create_opts_starts_with(name, "opts.")) continue;
        const std::string field = name.substr(5);
        OptParam* p = find_param(field);
        if (!p)
            return make_error("--!default references unknown field `" + field +
                              "` (not declared in opts type)");
        if (auto checked = check_default_literal(field, value, p->shape); !checked)
            return make_error(checked.error());
        if (!p->optional)
            return make_error("--!default on required field `" + field +
                              "` — a non-optional field cannot have a default value; declare it "
                              "as `" +
                              field + ": T?` to make it optional");
        p->default_value = value;
    }
    out.params = std::move(shape->fields);
    out.indexer = shape->indexer;
    return out;
}

}  // namespace

std::optional<Result<CreateOpts>> create_opts_from_source(std::string_view source) {
    const std::vector<std::string_view> lines = source_lines(source);
    const ModuleAliases module_aliases = scan_aliases(lines);
    const std::map<std::string, std::string>& aliases = module_aliases.bodies;

    CreateOptsDocBlock doc;
    // The argument name the continuation lines extend; empty with `in_desc` unset: none.
    std::optional<std::string> mode_arg;
    bool in_desc = false;
    bool in_block_comment = false;
    auto discard = [&] {
        doc = CreateOptsDocBlock{};
        mode_arg.reset();
        in_desc = false;
        in_block_comment = false;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lint_detail::trim(lines[i]);
        if (in_block_comment) {
            if (line.find("]]") != std::string_view::npos) in_block_comment = false;
            continue;
        }
        if (const std::size_t open = line.find("--[["); open != std::string_view::npos) {
            in_block_comment = line.substr(open + 4).find("]]") == std::string_view::npos;
            continue;
        }
        if (create_opts_starts_with(line, "--!desc ")) {
            append_with_space(doc.desc, lint_detail::trim(line.substr(8)));
            in_desc = true;
            mode_arg.reset();
            continue;
        }
        if (create_opts_starts_with(line, "--!arg ")) {
            const std::string_view rest = lint_detail::trim(line.substr(7));
            auto split = split_directive_name(rest);
            if (!split)
                return Result<CreateOpts>(
                    make_error("--!arg " + std::string(rest) + " is missing its description"));
            doc.args.push_back(*split);
            mode_arg = split->first;
            in_desc = false;
            continue;
        }
        if (create_opts_starts_with(line, "--!default ")) {
            if (auto split = split_directive_name(lint_detail::trim(line.substr(11)));
                split && !split->second.empty())
                doc.defaults.push_back(*split);
            mode_arg.reset();
            in_desc = false;
            continue;
        }
        if (create_opts_starts_with(line, "--!example ")) {
            doc.examples.emplace_back(lint_detail::trim(line.substr(11)));
            mode_arg.reset();
            in_desc = false;
            continue;
        }
        if (create_opts_starts_with(line, "--!  ")) {
            const std::string_view more = line.substr(5);
            if (in_desc) {
                append_with_space(doc.desc, more);
            } else if (mode_arg) {
                for (auto it = doc.args.rbegin(); it != doc.args.rend(); ++it)
                    if (it->first == *mode_arg) {
                        append_with_space(it->second, more);
                        break;
                    }
            }
            continue;
        }
        if (line.empty() || create_opts_starts_with(line, "--")) continue;
        // The options type is usually declared between the doc block and onCreate.
        if (module_aliases.alias_line[i]) continue;

        if (on_create_form(line).first == OnCreateForm::None) {
            discard();
            continue;
        }
        std::string signature(line);
        while (open_parens(signature) >= 1 && i + 1 < lines.size())
            signature += "\n" + std::string(lint_detail::trim(lines[++i]));
        const std::string_view text = on_create_form(signature).second;
        auto param_text = extract_param_list(text);
        if (!param_text) {
            discard();
            continue;
        }
        const std::vector<std::string> params = split_params(*param_text);
        if (params.size() < 2) {
            CreateOpts none;
            none.no_options = true;
            none.desc = doc.desc;
            for (const std::string& e : doc.examples)
                none.example += (none.example.empty() ? "" : "\n") + e;
            return Result<CreateOpts>(std::move(none));
        }
        return options_schema(params[1], aliases, doc);
    }
    return std::nullopt;
}

}  // namespace vorn::lsp

// The checker's type relation and type texts: subtyping, the full and the short rendering, and
// the unknown-member message with its suggestion.

#include "vorn_lsp/check.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vorn::lsp {

using analyzer::Type;
using analyzer::TypeField;

// Decides whether one type may stand where another is expected, and words the messages when it may
// not. is_subtype settles identity, `any` and unions first, then hands pairs of tables, functions
// or names to table_rule, function_rule and named_rule, which call back into it for the parts. On
// failure expect_subtype appends a diagnostic with both types shortened by short_type_display.
// Name suggestions go from edit_distance through near_miss_score to closest_name, and
// unknown_member_message ranks its list by the same score. Names with two leading underscores stay
// out of both.
bool is_internal_name(std::string_view name) {
    return name.substr(0, 2) == "__";
}

namespace {

bool is_primitive_name(std::string_view name) {
    return name == "string" || name == "number" || name == "boolean" || name == "nil";
}

bool is_asset_ref_name(std::string_view name) {
    return name == "AssetRef" || name == "RefArg";
}

bool named_plain(const Type& t, std::string_view name) {
    const auto* n = t.as<Type::Named>();
    return n && n->args.empty() && n->name == name;
}

// The name is not looked up: is_subtype takes a boolean, number, string or table for such a name,
// whatever it stands for.
bool non_primitive_named(const Type& t) {
    const auto* n = t.as<Type::Named>();
    return n && !is_primitive_name(n->name);
}

// `12` and `+12` pass; an empty name, `-1`, `1.5` and a number too large for 64 bits do not.
// from_chars takes no plus sign, hence the strip, and it stops at the first non-digit without an
// error, hence the test that it reached the end.
bool reads_as_index(std::string_view name) {
    if (!name.empty() && name.front() == '+') name.remove_prefix(1);
    if (name.empty()) return false;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
    return ec == std::errc() && end == name.data() + name.size();
}

// The fields of `b` drive the first loop, so extra fields in `a` do not matter there. The indexer
// of `b`, if it has one, is then met by the indexer of `a` or, failing that, by the fields of `a`.
bool table_rule(const Type::Table& a, const Type::Table& b, const CheckContext& c) {
    for (const TypeField& want : b.fields) {
        auto have = std::find_if(a.fields.begin(), a.fields.end(),
                                 [&](const TypeField& f) { return f.name == want.name; });
        if (have == a.fields.end()) {
            // An absent field reads as nil, so it is accepted when `b` marks it optional or when
            // its type admits nil.
            if (want.optional || is_subtype(TypeArena::nil, want.type, c)) continue;
            return false;
        }
        // An optional field may hold nil, so nil is left out of the comparison: `number | nil` in
        // `a` fits `x?: number`, although the whole union is no subtype of `number`.
        if (want.optional) {
            if (have->type == TypeArena::nil) continue;
            if (const auto* u = c.types.type_at(have->type).as<Type::Union>()) {
                for (TypeId m : u->members)
                    if (m != TypeArena::nil && !is_subtype(m, want.type, c)) return false;
                continue;
            }
            if (!is_subtype(have->type, want.type, c)) return false;
            continue;
        }
        if (!is_subtype(have->type, want.type, c)) return false;
        // The wanted field is required here, so an optional one in `a` passes only if the wanted
        // type itself admits nil.
        if (have->optional && !is_subtype(TypeArena::nil, want.type, c)) return false;
    }
    if (!b.indexer) return true;
    // Keys are compared in reverse: `a` must accept the keys that `b` may be indexed with, while
    // its values must fit what `b` promises.
    if (a.indexer)
        return is_subtype(b.indexer->key, a.indexer->key, c) &&
               is_subtype(a.indexer->value, b.indexer->value, c);
    // Without an indexer in `a`, its fields are taken as the entries. A number key wants names
    // that read as indexes, so fields `1` and `2` can fit `[number]: T`; a string key wants names
    // that do not. One field of the other sort rejects the table, and a table with no fields
    // passes. An `any` key counts as numeric, because is_subtype relates it to `number`.
    const bool numeric = is_subtype(b.indexer->key, TypeArena::number, c);
    const bool textual = !numeric && is_subtype(b.indexer->key, TypeArena::string, c);
    if (!numeric && !textual) return false;
    for (const TypeField& f : a.fields) {
        if (reads_as_index(f.name) != numeric) return false;
        if (!is_subtype(f.type, b.indexer->value, c)) return false;
    }
    return true;
}

bool function_rule(const Type::Function& a, const Type::Function& b, const CheckContext& c) {
    const std::size_t na = a.params.size(), nb = b.params.size();
    // Callers going by `b` pass nothing for the surplus parameters of `a`, so these must be
    // optional or admit nil. With one parameter in `b` and three in `a`, the second and third are
    // tested.
    for (std::size_t i = nb; i < na; ++i)
        if (!a.params[i].optional && !is_subtype(TypeArena::nil, a.params[i].type, c)) return false;
    // Parameters are compared in reverse, since the function must take whatever `b` lets a caller
    // pass: `(number | nil)` fits where `(number)` is wanted, but not the other way round.
    for (std::size_t i = 0; i < std::min(na, nb); ++i)
        if (!is_subtype(b.params[i].type, a.params[i].type, c)) return false;
    // Extra results of `a` may go unused, but a missing one would break what `b` promises its
    // callers.
    if (a.returns.size() < b.returns.size()) return false;
    for (std::size_t i = 0; i < b.returns.size(); ++i)
        if (!is_subtype(a.returns[i], b.returns[i], c)) return false;
    return true;
}

bool named_rule(const Type::Named& a, const Type::Named& b, const CheckContext& c) {
    if (b.name == "table" && b.args.empty() && is_asset_ref_name(a.name)) return true;
    // The two asset names are interchangeable while at least one side has no arguments, so
    // `AssetRef<X>` fits a bare `RefArg`. With arguments on both sides the names must be equal and
    // the arguments are compared one by one.
    if (is_asset_ref_name(a.name) && is_asset_ref_name(b.name) &&
        (a.args.empty() || b.args.empty()))
        return true;
    if (a.name != b.name || a.args.size() != b.args.size()) return false;
    for (std::size_t i = 0; i < a.args.size(); ++i)
        if (!is_subtype(a.args[i], b.args[i], c)) return false;
    return true;
}

// A soft limit in bytes: it is tested before a piece is added, so the text can end somewhat past
// it. Together with the depth cut in Display::type it ends the rendering of a type that contains
// itself or fans out widely.
constexpr std::size_t kDisplayLimit = 8192;

struct Display {
    const CheckContext& context;
    std::string& out;

    void list(const std::vector<TypeId>& ids, std::string_view sep, int depth) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (out.size() >= kDisplayLimit) return;
            if (i > 0) out += sep;
            type(ids[i], depth);
        }
    }

    void type(TypeId id, int depth) {
        if (out.size() >= kDisplayLimit) return;
        if (depth >= 16) {
            out += "...";
            return;
        }
        const Type& t = context.types.type_at(id);
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, Type::Nil>) {
                    out += "nil";
                } else if constexpr (std::is_same_v<K, Type::Boolean>) {
                    out += "boolean";
                } else if constexpr (std::is_same_v<K, Type::Number>) {
                    out += "number";
                } else if constexpr (std::is_same_v<K, Type::String>) {
                    out += "string";
                } else if constexpr (std::is_same_v<K, Type::StringLiteral>) {
                    out += '"' + k.text + '"';
                } else if constexpr (std::is_same_v<K, Type::Any>) {
                    out += "any";
                } else if constexpr (std::is_same_v<K, Type::Unknown>) {
                    out += "unknown";
                } else if constexpr (std::is_same_v<K, Type::Never>) {
                    out += "never";
                } else if constexpr (std::is_same_v<K, Type::Table>) {
                    out += "{ ";
                    bool wrote = false;
                    for (const TypeField& f : k.fields) {
                        if (out.size() >= kDisplayLimit) break;
                        if (wrote) out += ", ";
                        out += f.name;
                        if (f.optional) out += '?';
                        out += ": ";
                        type(f.type, depth + 1);
                        wrote = true;
                    }
                    if (k.indexer) {
                        if (wrote) out += ", ";
                        out += '[';
                        type(k.indexer->key, depth + 1);
                        out += "]: ";
                        type(k.indexer->value, depth + 1);
                    }
                    out += " }";
                } else if constexpr (std::is_same_v<K, Type::Function>) {
                    out += '(';
                    for (std::size_t i = 0; i < k.params.size(); ++i) {
                        if (i > 0) out += ", ";
                        out += k.params[i].name + ": ";
                        type(k.params[i].type, depth + 1);
                    }
                    if (k.vararg) {
                        if (!k.params.empty()) out += ", ";
                        out += "...: ";
                        type(*k.vararg, depth + 1);
                    }
                    out += ") -> ";
                    list(k.returns, ", ", depth + 1);
                } else if constexpr (std::is_same_v<K, Type::Union>) {
                    list(k.members, " | ", depth + 1);
                } else if constexpr (std::is_same_v<K, Type::Intersection>) {
                    list(k.members, " & ", depth + 1);
                } else if constexpr (std::is_same_v<K, Type::Named>) {
                    out += k.name;
                    if (!k.args.empty()) {
                        out += '<';
                        list(k.args, ", ", depth + 1);
                        out += '>';
                    }
                } else {
                    // The remaining kind is shown by its number alone, so number 3 is written
                    // `'3`.
                    out += "'" + std::to_string(k.number);
                }
            },
            t.kind);
    }
};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for the negative values a
    // plain char can have in non-ASCII text.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// Levenshtein distance over bytes, case-sensitive, keeping one row of the usual matrix. When round
// i starts, row[j] is the cost of turning the first i - 1 bytes of `a` into the first j bytes of
// `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` keeps the previous row's value for column j - 1, which has been overwritten
        // by the time it is needed. For `ab` and `b` the row goes 0 1, then 1 1, then 2 1, which
        // gives a distance of 1.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Gives 2 for one edit, 1 for two, and 0 for an exact match or anything further away. Two edits
// count only when both names have more than four characters: `parent` and `paernt` score 1, while
// `name` and `nose` score 0.
std::size_t near_miss_score(std::string_view name, std::string_view typed) {
    std::size_t d = edit_distance(name, typed);
    std::size_t most = std::min(char_count(name), char_count(typed)) > 4 ? 2 : 1;
    return d >= 1 && d <= most ? 3 - d : 0;
}

// On a tie the earlier candidate stays, since a later one must be strictly nearer. A name that
// differs from the typed one only in case is skipped, and the result is empty if nothing is near
// enough.
std::optional<std::string> closest_name(const std::vector<std::string_view>& candidates,
                                        std::string_view typed) {
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    const std::string typed_lower = lower(typed);
    for (std::string_view name : candidates) {
        if (is_internal_name(name) || lower(name) == typed_lower) continue;
        if (near_miss_score(name, typed) == 0) continue;
        std::size_t d = edit_distance(name, typed);
        if (!best || d < best_distance) {
            best = std::string(name);
            best_distance = d;
        }
    }
    return best;
}

// `any` and `unknown` relate to every type in both directions, so the relation is not transitive:
// `string` fits `any` and `any` fits `number`, yet `string` does not fit `number`. Do not chain
// results.
bool is_subtype(TypeId a, TypeId b, const CheckContext& c) {
    if (a == b || a == TypeArena::never) return true;
    if (b == TypeArena::any || b == TypeArena::unknown) return true;
    if (a == TypeArena::any || a == TypeArena::unknown) return true;
    const Type& ta = c.types.type_at(a);
    const Type& tb = c.types.type_at(b);
    // The left union must be split before the right one. With `number | nil` against `nil | number
    // | string`, each left member then finds its own match; splitting the right side first would
    // look for a single member that takes the whole left union, and find none.
    if (const auto* u = ta.as<Type::Union>())
        return std::all_of(u->members.begin(), u->members.end(),
                           [&](TypeId m) { return is_subtype(m, b, c); });
    if (const auto* u = tb.as<Type::Union>())
        return std::any_of(u->members.begin(), u->members.end(),
                           [&](TypeId m) { return is_subtype(a, m, c); });
    // Split before a left intersection is looked at, so that with `A & B` against `B & A` each
    // right member can be met by a different left member.
    if (const auto* i = tb.as<Type::Intersection>())
        return std::all_of(i->members.begin(), i->members.end(),
                           [&](TypeId m) { return is_subtype(a, m, c); });
    return std::visit(
        [&](const auto& k) -> bool {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Type::Nil>) {
                return named_plain(tb, "nil");
            } else if constexpr (std::is_same_v<K, Type::Boolean>) {
                return non_primitive_named(tb) || named_plain(tb, "boolean");
            } else if constexpr (std::is_same_v<K, Type::Number>) {
                return non_primitive_named(tb) || named_plain(tb, "number");
            } else if constexpr (std::is_same_v<K, Type::String>) {
                return non_primitive_named(tb) || named_plain(tb, "string");
            } else if constexpr (std::is_same_v<K, Type::StringLiteral>) {
                return tb.as<Type::String>() || non_primitive_named(tb) ||
                       named_plain(tb, "string");
            } else if constexpr (std::is_same_v<K, Type::Table>) {
                if (const auto* bt = tb.as<Type::Table>()) return table_rule(k, *bt, c);
                return named_plain(tb, "table") || non_primitive_named(tb);
            } else if constexpr (std::is_same_v<K, Type::Function>) {
                if (const auto* bf = tb.as<Type::Function>()) return function_rule(k, *bf, c);
                return named_plain(tb, "function");
            } else if constexpr (std::is_same_v<K, Type::Intersection>) {
                return std::any_of(k.members.begin(), k.members.end(),
                                   [&](TypeId m) { return is_subtype(m, b, c); });
            } else if constexpr (std::is_same_v<K, Type::Named>) {
                // The fields behind the name are not known here, so a name other than the
                // primitives is accepted for any table type.
                if (tb.as<Type::Table>()) return !is_primitive_name(k.name);
                if (const auto* bn = tb.as<Type::Named>()) return named_rule(k, *bn, c);
                return false;
            } else {
                return false;
            }
        },
        ta.kind);
}

void expect_subtype(TypeId actual, TypeId expected, std::uint32_t line, std::uint32_t col,
                    CheckContext& context, std::vector<Diagnostic>& diagnostics,
                    std::string_view context_text) {
    if (is_subtype(actual, expected, context)) return;
    diagnostics.push_back(Diagnostic::error("type-mismatch", line, col,
                                            std::string(context_text) + ": expected `" +
                                                short_type_display(context, expected) + "`, got `" +
                                                short_type_display(context, actual) + "`"));
}

// The depth and size cuts of Display still apply, so the text of a large type can be incomplete;
// two equal texts do not prove equal types.
std::string type_to_string(const CheckContext& context, TypeId type) {
    std::string out;
    Display{context, out}.type(type, 0);
    return out;
}

std::string short_type_display(const CheckContext& context, TypeId type) {
    std::string s = type_to_string(context, type);
    // Counted in characters: continuation bytes of UTF-8 do not count.
    auto chars = [](std::string_view text, std::size_t limit) {
        // Returns the byte offset just after the first `limit` characters, or the full size if
        // there are no more than that. The offset falls on the first byte of a character, so
        // cutting there does not split one.
        std::size_t count = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
            if (count == limit) return i;
            ++count;
        }
        return text.size();
    };
    if (chars(s, 120) == s.size()) return s;
    // A long table is reduced to its field names, without types or indexer: nine fields give the
    // first six and `… +3 more`.
    if (const auto* t = context.types.type_at(type).as<Type::Table>()) {
        if (t->fields.empty()) return "{ }";
        std::string out = "{ ";
        for (std::size_t i = 0; i < t->fields.size() && i < 6; ++i)
            out += (i > 0 ? ", " : "") + t->fields[i].name;
        if (t->fields.size() > 6) out += ", … +" + std::to_string(t->fields.size() - 6) + " more";
        return out + " }";
    }
    return s.substr(0, chars(s, 120)) + "…";
}

std::optional<std::string> closest_member(const std::vector<TypeField>& fields,
                                          std::string_view typed) {
    std::vector<std::string_view> names;
    names.reserve(fields.size());
    for (const TypeField& f : fields)
        names.push_back(f.name);
    return closest_name(names, typed);
}

std::string unknown_member_message(std::string_view owner, std::string_view member,
                                   const std::vector<TypeField>& fields,
                                   const std::pair<std::string, std::set<std::string>>* toolbox) {
    const std::string m(member);
    // An owner given as a rendered table type starts with `{` and is shown as `table` instead of
    // its whole text.
    std::string out = "'" + std::string(owner.substr(0, 1) == "{" ? "table" : owner) +
                      "' has no method or property '" + m + "'.";
    if (toolbox && toolbox->second.count(m)) {
        const std::string& box = toolbox->first;
        return out + " `" + m + "` is a tool in the `" + box + "` toolbox, not a member of the `" +
               box + "` global — invoke it with `tools.use(\"" + box + "\", \"" + m +
               "\", ...)`, or over MCP with `use_tool { toolbox = \"" + box + "\", tool = \"" + m +
               "\" }`.";
    }
    auto has = [&](std::string_view name) {
        return std::any_of(fields.begin(), fields.end(),
                           [&](const TypeField& f) { return f.name == name; });
    };
    // The `tools` global is recognised by these three members, not by `owner`. The missing name is
    // then taken for a toolbox, and the function returns before any spelling guess.
    if (has("createToolbox") && has("search") && has("list"))
        return out + " `tools." + m + "` is not a namespace — from Luau, invoke a tool with " +
               "`tools.use(\"" + m + "\", \"<tool>\", ...)`; over MCP, use `use_tool { toolbox " +
               "= \"" + m + "\", tool, args }`.";
    if (std::optional<std::string> pick = closest_member(fields, member))
        out += " Did you mean '" + *pick + "'?";
    struct Ranked {
        std::size_t edit;
        bool substring;
        std::string lowered;
        std::string name;
        std::size_t position;
    };
    std::vector<Ranked> ranked;
    const std::string typed_lower = lower(member);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (is_internal_name(fields[i].name)) continue;
        std::string l = lower(fields[i].name);
        // Tested both ways round, so typing `pos` or `positions` both mark `position`.
        bool sub =
            l.find(typed_lower) != std::string::npos || typed_lower.find(l) != std::string::npos;
        ranked.push_back({near_miss_score(fields[i].name, member), sub, l, fields[i].name, i});
    }
    if (ranked.empty()) return out;
    // Near misses come first, then names sharing a substring, then the rest alphabetically without
    // regard to case. The position is unique, so even duplicate names have a fixed order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.edit != b.edit) return a.edit > b.edit;
        if (a.substring != b.substring) return a.substring;
        return std::tie(a.lowered, a.name, a.position) < std::tie(b.lowered, b.name, b.position);
    });
    std::string list;
    for (std::size_t i = 0; i < ranked.size() && i < 16; ++i)
        list += (i > 0 ? ", " : "") + ranked[i].name;
    if (ranked.size() > 16) list += ", ... (+" + std::to_string(ranked.size() - 16) + " more)";
    return out + " Available (closest first): " + list + ".";
}

}  // namespace vorn::lsp

// Names of assets, tools and component fields in a script, checked against what the engine
// really has: the asset references the type checker recorded, a component's asset fields and
// their assigned identities, `tools.use` toolboxes, and `getField` / `setField` field names and
// values. All but the first match fixed token patterns.

#include "vorn_analyzer/lexer.hpp"
#include "vorn_lsp/check.hpp"
#include "vorn_lsp/engine_checks.hpp"

#include <algorithm>
#include <map>

namespace vorn::lsp {

using analyzer::Keyword;
using analyzer::Token;
using analyzer::TokenKind;

namespace {

// The kind test keeps a string literal or keyword with the same spelling from matching, so a
// quoted "component" in a script is not taken for the identifier.
bool is_name(const Token& t, std::string_view name) {
    return t.kind == TokenKind::Identifier && t.text == name;
}

bool is_string(const Token& t) {
    return t.kind == TokenKind::String;
}

// The column just past the token, measured in bytes of source. A token at column 5 with offsets 10
// to 17 ends at column 12; an end that is not after the start gives a width of 0 instead of
// wrapping the unsigned subtraction.
std::uint32_t end_col(const Token& t) {
    return t.col + static_cast<std::uint32_t>(t.end > t.start ? t.end - t.start : 0);
}

// Gives the diagnostic an end so that it underlines the whole token rather than one position. The
// diagnostic is taken by value, which lets callers wrap a freshly built one.
Diagnostic on_token(Diagnostic d, const Token& t) {
    d.end_line = t.line;
    d.end_col = end_col(t);
    return d;
}

// Tells the name b in a.b or a:b from a plain variable b. The token rules below track plain
// variables only, and index 0 has no token before it to look at.
bool after_member_access(const std::vector<Token>& t, std::size_t i) {
    return i > 0 && (t[i - 1].is_punct(".") || t[i - 1].is_punct(":"));
}

// The calls whose first string argument names a component, so that their result can be tied to
// that component's field list.
bool is_lookup(const Token& t) {
    return is_name(t, "get") || is_name(t, "add") || is_name(t, "addSynced");
}

// Lowers A to Z only, by adding 32 ('A' is 65, 'a' is 97). Other bytes, including those of
// multi-byte characters, pass through unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace

// Turns each recorded site into at most one warning. A site without a literal is one whose value
// could not be read statically. A literal is looked up only when the oracle and its resolver are
// both present, so without them just the "not literal" warnings can appear.
std::vector<Diagnostic> asset_reference_findings(const std::vector<AssetArgSite>& sites,
                                                 const std::optional<AssetOracle>& assets) {
    std::vector<Diagnostic> out;
    for (const AssetArgSite& s : sites) {
        std::optional<Diagnostic> d;
        // Category sites are judged only on being literal: a category selects a set of assets and
        // is not an identity, so it must not reach the resolver below.
        if (s.is_category) {
            if (!s.literal)
                d = Diagnostic::warning(
                    "asset-list-not-literal", s.line, s.col,
                    "asset.list needs a static category string literal so the enumeration is "
                    "recorded as a content dependency and travels with published content — an "
                    "omitted or computed category enumerates every asset and can't be pinned for "
                    "publish");
        } else if (!s.literal) {
            d = Diagnostic::warning("asset-ref-not-literal", s.line, s.col,
                                    "asset reference must be a static identity literal — a "
                                    "computed value can't be statically pinned, so content using "
                                    "it can't be published");
        } else if (assets && assets->resolve_asset_literal &&
                   !assets->resolve_asset_literal(*s.literal)) {
            d = Diagnostic::warning("asset-unresolved", s.line, s.col,
                                    "asset reference \"" + *s.literal + "\" could not be resolved");
        }
        if (!d) continue;
        d->end_line = s.end_line;
        d->end_col = s.end_col;
        out.push_back(std::move(*d));
    }
    return out;
}

// Works in three passes over one token list: collect the fields declared as asset references,
// check the string literals assigned to them, then look for uses that treat such a field as a
// string. The later passes depend on the map the first one fills.
std::vector<Diagnostic> check_component_asset_fields(const AssetOracle& assets,
                                                     std::string_view text) {
    std::vector<Diagnostic> out;
    const std::vector<Token> t = analyzer::lex(text);
    std::map<std::string, std::string> fields;
    // Matches the seven tokens of icon = Field.assetRef("texture" and stores icon with texture as
    // its asset type. The bound i + 6 keeps the last lookahead inside the list, and a second
    // declaration of the same name replaces the first.
    for (std::size_t i = 0; i + 6 < t.size(); ++i)
        if (t[i].kind == TokenKind::Identifier && t[i + 1].is_punct("=") &&
            is_name(t[i + 2], "Field") && t[i + 3].is_punct(".") && is_name(t[i + 4], "assetRef") &&
            t[i + 5].is_punct("(") && is_string(t[i + 6]))
            fields.insert_or_assign(t[i].text, t[i + 6].text);
    if (fields.empty()) return out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Both accepted forms, public.icon = "x" and self.data.icon = "x", are reduced to the
        // index of the field name. The literal is then two tokens further on in either case.
        std::size_t name_at = 0;
        if (i + 4 < t.size() && is_name(t[i], "public") && t[i + 1].is_punct(".") &&
            t[i + 2].kind == TokenKind::Identifier && t[i + 3].is_punct("=") &&
            is_string(t[i + 4])) {
            name_at = i + 2;
        } else if (i + 6 < t.size() && is_name(t[i], "self") && t[i + 1].is_punct(".") &&
                   is_name(t[i + 2], "data") && t[i + 3].is_punct(".") &&
                   t[i + 4].kind == TokenKind::Identifier && t[i + 5].is_punct("=") &&
                   is_string(t[i + 6])) {
            name_at = i + 4;
        } else {
            continue;
        }
        auto field = fields.find(t[name_at].text);
        const Token& literal = t[name_at + 2];
        // Names that are not declared asset fields are ignored, and so is an empty literal, which
        // names no asset to look up.
        if (field == fields.end() || literal.text.empty()) continue;
        if (assets.asset_resolves && !assets.asset_resolves(literal.text, field->second))
            out.push_back(
                on_token(Diagnostic::warning("asset-unresolved", literal.line, literal.col,
                                             "asset reference \"" + literal.text +
                                                 "\" (type: " + field->second + ") on field '" +
                                                 field->first + "' could not be resolved"),
                         literal));
        // Moves to the literal, and the loop's own increment then steps past it. For public.icon =
        // "x" starting at token 0, name_at is 2, i becomes 4 and the scan resumes at 5.
        i = name_at + 2;
    }
    // This pass looks at the single token after public.name, so it recognises a misuse by the
    // operator that directly follows the field.
    for (std::size_t i = 0; i + 3 < t.size(); ++i) {
        if (!is_name(t[i], "public") || !t[i + 1].is_punct(".") ||
            t[i + 2].kind != TokenKind::Identifier || !fields.count(t[i + 2].text) ||
            t[i + 3].kind != TokenKind::Punct)
            continue;
        const Token& name = t[i + 2];
        if (t[i + 3].is_punct("..")) {
            out.push_back(Diagnostic::warning(
                "asset-string-misuse", name.line, name.col,
                "asset field 'public." + name.text +
                    "' used in string concatenation — asset fields are AssetRef tables, not "
                    "strings. Use .identity to get the string identity."));
        } else if ((t[i + 3].is_punct("==") || t[i + 3].is_punct("~=")) && i + 4 < t.size() &&
                   is_string(t[i + 4])) {
            out.push_back(Diagnostic::warning(
                "asset-string-misuse", name.line, name.col,
                "asset field 'public." + name.text +
                    "' compared to string literal — asset fields are AssetRef tables. Compare "
                    ".identity or use asset.resolve() to get a handle."));
        }
    }
    return out;
}

// Matches the seven tokens of tools.use("box", "tool" and asks the oracle about the pair. Calls
// with a computed toolbox or tool name do not fit the pattern and are passed over. Without a
// toolbox_exists callback nothing can be decided, so the result is empty.
std::vector<Diagnostic> check_tool_use_toolboxes(const AssetOracle& assets, std::string_view text) {
    std::vector<Diagnostic> out;
    if (!assets.toolbox_exists) return out;
    const std::vector<Token> t = analyzer::lex(text);
    // The loop header has no increment: a mismatch advances by one token and a match by the seven
    // tokens it consumed. Any new path through the body must advance i too, or the loop will not
    // end.
    for (std::size_t i = 0; i + 6 < t.size();) {
        if (!(is_name(t[i], "tools") && t[i + 1].is_punct(".") && is_name(t[i + 2], "use") &&
              t[i + 3].is_punct("(") && is_string(t[i + 4]) && t[i + 5].is_punct(",") &&
              is_string(t[i + 6]))) {
            ++i;
            continue;
        }
        const Token& box = t[i + 4];
        if (!assets.toolbox_exists(box.text, t[i + 6].text))
            out.push_back(on_token(
                Diagnostic::warning("tool-unresolved", box.line, box.col,
                                    "tools.use: toolbox \"" + box.text +
                                        "\" could not be resolved — reach a tool with a known "
                                        "toolbox (find one via search_tools / tools.search)"),
                box));
        i += 7;
    }
    return out;
}

// Makes one pass in text order, remembering which variable holds which component and checking each
// getField or setField call against what is known at that point. A receiver whose component is
// uncertain is left alone, so doubt leads to silence and not to an error.
std::vector<Diagnostic> check_component_fields(const AssetOracle& assets, std::string_view text) {
    std::vector<Diagnostic> out;
    if (!assets.component_fields) return out;
    const std::vector<Token> t = analyzer::lex(text);
    // Keyed by bare variable name for the whole text, with no notion of scope. An entry holding no
    // value means the name is known to be unusable for checking.
    std::map<std::string, std::optional<std::string>> bound;
    // Caches the oracle's answer for each component, including the answer that it has no field
    // list, so each component is asked about once per call.
    std::map<std::string, std::optional<std::vector<std::pair<std::string, std::string>>>> known;
    // The first assignment fixes the component, and a different one later clears it for good.
    // After h = component.get("Health") and then h = other(), h holds nothing, and assigning
    // Health again does not bring it back because the stored empty value still differs.
    auto bind = [&](const std::string& name, std::optional<std::string> component) {
        auto [it, fresh] = bound.try_emplace(name, component);
        if (!fresh && it->second != component) it->second.reset();
        if (fresh && !component) it->second.reset();
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Token& tok = t[i];
        if (tok.is_punct("=") && i > 0 && t[i - 1].kind == TokenKind::Identifier &&
            !after_member_access(t, i - 1)) {
            std::optional<std::string> component;
            int depth = 0;
            // Looks through at most 41 tokens of the right-hand side. A comma, another equals sign
            // or a keyword ends the search early, so it does not run on into the next statement's
            // assignment.
            for (std::size_t k = i + 1; k < t.size() && k <= i + 41; ++k) {
                const Token& r = t[k];
                if (r.is_punct(",") || r.is_punct("=") || r.kind == TokenKind::Keyword) break;
                if (r.is_punct("(") || r.is_punct("[")) ++depth;
                if (r.is_punct(")") || r.is_punct("]")) {
                    if (--depth < 0) break;
                }
                // Only a component name outside all brackets counts: in
                // wrap(component.get("Health")) the variable receives the result of wrap, not the
                // component. The first one found at depth 0 decides, whether or not a lookup with
                // a literal name follows.
                if (depth == 0 && is_name(r, "component")) {
                    if (k + 4 < t.size() && t[k + 1].is_punct(".") && is_lookup(t[k + 2]) &&
                        t[k + 3].is_punct("(") && is_string(t[k + 4]))
                        component = t[k + 4].text;
                    break;
                }
            }
            // Runs even when no component was found, because assigning something else must clear
            // what the name held before.
            bind(t[i - 1].text, component);
            continue;
        }
        // Skips the function's own name path, such as M.new or T:m, to reach its parameter list.
        // Each identifier there is marked unknown, since a parameter may hold any value and hides
        // an outer variable of that name.
        if (tok.is_keyword(Keyword::Function)) {
            std::size_t k = i + 1;
            while (k < t.size() &&
                   (t[k].kind == TokenKind::Identifier || t[k].is_punct(".") || t[k].is_punct(":")))
                ++k;
            if (k < t.size() && t[k].is_punct("("))
                for (++k; k < t.size() && !t[k].is_punct(")"); ++k)
                    if (t[k].kind == TokenKind::Identifier)
                        bound.insert_or_assign(t[k].text, std::nullopt);
            continue;
        }
        if (!(tok.is_punct(":") && i + 3 < t.size() &&
              (is_name(t[i + 1], "getField") || is_name(t[i + 1], "setField")) &&
              t[i + 2].is_punct("(") && is_string(t[i + 3])))
            continue;
        std::optional<std::string> component;
        // The receiver is either a plain variable, looked up in the bindings, or a call result,
        // handled below. A receiver like self.h is skipped because h there is a field and not the
        // tracked variable h.
        if (i > 0 && t[i - 1].kind == TokenKind::Identifier && !after_member_access(t, i - 1)) {
            if (auto it = bound.find(t[i - 1].text); it != bound.end()) component = it->second;
        } else if (i > 0 && t[i - 1].is_punct(")")) {
            int depth = 0;
            // Walks back from the closing parenthesis to the one that opens it, counting nested
            // pairs. For component.get("Health"):getField("hp") it stops at the parenthesis after
            // get, then checks the three tokens before it and the string after it.
            for (std::size_t k = i; k-- > 0;) {
                if (t[k].is_punct(")")) {
                    ++depth;
                } else if (t[k].is_punct("(") && --depth == 0) {
                    if (k >= 3 && is_name(t[k - 3], "component") && t[k - 2].is_punct(".") &&
                        is_lookup(t[k - 1]) && k + 1 < t.size() && is_string(t[k + 1]))
                        component = t[k + 1].text;
                    break;
                }
            }
        }
        if (!component) continue;
        auto it = known.find(*component);
        if (it == known.end())
            it = known.emplace(*component, assets.component_fields(*component)).first;
        // No field list for this component means that no field name can be called wrong.
        if (!it->second) continue;
        const auto& declared = *it->second;
        const Token& literal = t[i + 3];
        const std::string method = t[i + 1].text;
        auto field = std::find_if(declared.begin(), declared.end(),
                                  [&](const auto& f) { return f.first == literal.text; });
        if (field == declared.end()) {
            std::string message = "component '" + *component + "' declares no field '" +
                                  literal.text + "' — `" + method + "` raises here";
            std::optional<std::string> pick;
            // Starting at 3 admits edit distances of 1 and 2 only. The strict comparison keeps the
            // earliest declared field on a tie, and names equal apart from letter case are passed
            // over as suggestions.
            std::size_t best = 3;
            for (const auto& f : declared) {
                if (ascii_lower(f.first) == ascii_lower(literal.text)) continue;
                std::size_t d = edit_distance(f.first, literal.text);
                if (d >= 1 && d <= 2 && d < best) {
                    best = d;
                    pick = f.first;
                }
            }
            if (pick) message += ". Did you mean '" + *pick + "'?";
            Diagnostic d = on_token(Diagnostic::error("engine-component-unknown-field",
                                                      literal.line, literal.col, message),
                                    literal);
            if (pick) d.suggestion = *pick;
            out.push_back(std::move(d));
            continue;
        }
        // The kind check needs a value that is exactly one token between the comma and the closing
        // parenthesis. An expression such as a + 1, or a negative number written with a minus
        // token, has no kind that can be read from a single token.
        if (method != "setField" || i + 6 >= t.size() || !t[i + 4].is_punct(",") ||
            !t[i + 6].is_punct(")"))
            continue;
        const Token& value = t[i + 5];
        std::string value_kind;
        if (is_string(value)) {
            value_kind = "string";
        } else if (value.kind == TokenKind::Number) {
            value_kind = "number";
        } else if (value.is_keyword(Keyword::True) || value.is_keyword(Keyword::False)) {
            value_kind = "boolean";
        }
        const std::string& kind = field->second;
        // Maps the declared kind to the words used for value_kind. Kinds other than bool, number
        // and string become empty and are skipped, so setField("speed", "fast") is reported for a
        // number field but not for a field of some other kind.
        const std::string declared_kind = kind == "bool"                         ? "boolean"
                                          : kind == "number" || kind == "string" ? kind
                                                                                 : "";
        if (value_kind.empty() || declared_kind.empty() || value_kind == declared_kind) continue;
        out.push_back(on_token(
            Diagnostic::error("engine-component-field-kind-mismatch", value.line, value.col,
                              "'" + literal.text + "' is declared `Field." + kind +
                                  "` on component '" + *component + "' — a " + value_kind +
                                  " does not assign to it"),
            value));
    }
    return out;
}

}  // namespace vorn::lsp

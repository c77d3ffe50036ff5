/*
 * Turns a tool definition into the compact JSON records that register its functions. The text must
 * parse as exactly one YAML document, which is converted to a JSON tree and then completed with
 * defaults from the surrounding bundle. A source that carries only annotations takes a detour: its
 * functions are first written out as JSON text, which the registration step can parse like a
 * handwritten definition. No state is kept between calls, and YAML that does not parse gives an
 * empty or false result instead of an exception.
 */
#include "tool_bundle.hpp"

#include <yaml-cpp/yaml.h>

#include "json_reader.hpp"
#include "vorn_vfs/tool_schema.hpp"

namespace vorn::vfs::detail {
namespace {

// Deeper documents are refused rather than walked, so a hostile file cannot exhaust the stack.
constexpr int kYamlDepthLimit = 128;

// Loads the whole stream so that several documents can be told from one; zero documents are
// refused as well.
std::optional<YAML::Node> load_single_yaml(std::string_view text) {
    try {
        auto docs = YAML::LoadAll(std::string(text));
        if (docs.size() != 1) return std::nullopt;
        return docs.front();
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

// Types a plain scalar by trying null, boolean, integer and decimal in that order, with text as
// the fallback. The order matters: "12" would also read as a decimal, so the integer attempt has
// to come first.
Json scalar_to_json(const YAML::Node& node) {
    const std::string& text = node.Scalar();
    if (node.Tag() == "!") return text;  // quoted: always text
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
        return nullptr;
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    try {
        std::size_t used = 0;
        const long long integer = std::stoll(text, &used, 10);
        // The whole text must be consumed. For "1.5" the integer parse stops after 1 character of
        // 3, so the decimal attempt below takes it; "12abc" fails both and stays text.
        if (used == text.size()) return integer;
    } catch (const std::exception&) {
    }
    try {
        std::size_t used = 0;
        const double number = std::stod(text, &used);
        // stod also accepts "inf" and "nan"; requiring a digit keeps such words as text.
        if (used == text.size() && text.find_first_of("0123456789") != std::string::npos)
            return number;
    } catch (const std::exception&) {
    }
    return text;
}

// An empty optional means refusal and differs from a JSON null, which is a valid value. One
// refused child refuses the whole document, so no partial tree is returned.
std::optional<Json> yaml_to_json(const YAML::Node& node, int depth) {
    if (depth > kYamlDepthLimit) return std::nullopt;
    switch (node.Type()) {
        case YAML::NodeType::Null:
        case YAML::NodeType::Undefined:
            return Json(nullptr);
        case YAML::NodeType::Scalar:
            return scalar_to_json(node);
        case YAML::NodeType::Sequence: {
            Json out = Json::array();
            for (const auto& item : node) {
                auto value = yaml_to_json(item, depth + 1);
                if (!value) return std::nullopt;
                out.push_back(std::move(*value));
            }
            return out;
        }
        case YAML::NodeType::Map: {
            Json out = Json::object();
            for (const auto& item : node) {
                // JSON keys are strings, so a sequence or mapping used as a key refuses the
                // document.
                if (!item.first.IsScalar()) return std::nullopt;
                auto value = yaml_to_json(item.second, depth + 1);
                if (!value) return std::nullopt;
                out[item.first.Scalar()] = std::move(*value);
            }
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace

bool is_yaml_mapping(std::string_view text) {
    auto node = load_single_yaml(text);
    return node && node->IsMap();
}

// Returns the scalar's raw text without typing it, so an entry of 12 comes back as "12". A
// sequence or mapping under "code" counts as no entry.
std::optional<std::string> yaml_code_entry(std::string_view text) {
    auto node = load_single_yaml(text);
    if (!node || !node->IsMap()) return std::nullopt;
    try {
        const YAML::Node code = (*node)["code"];
        if (code && code.IsScalar()) return code.Scalar();
    } catch (const YAML::Exception&) {
    }
    return std::nullopt;
}

std::string annotated_tool_definition(std::string_view toolbox, std::string_view tool,
                                      std::string_view source) {
    const auto docs = extract_tool_functions(source, toolbox, tool);
    Json functions = Json::array();
    for (const auto& doc : docs) {
        Json params = Json::array();
        for (const auto& p : doc.parameters) {
            params.push_back({{"name", p.name},
                              {"type", p.type},
                              {"description", p.description},
                              {"required", p.required}});
        }
        Json f = {{"name", doc.name},
                  {"description", doc.description},
                  {"signature", doc.signature},
                  {"parameters", params}};
        // The key is written even without a return text, as null.
        f["returns"] = doc.returns ? Json(*doc.returns) : Json(nullptr);
        f["examples"] = doc.examples;
        functions.push_back(std::move(f));
    }
    // A source with no documented function still gets one record under the tool's own name, so the
    // definition never has an empty function list.
    if (functions.empty()) {
        const std::string name = std::string(toolbox) + "." + std::string(tool);
        functions.push_back(
            {{"name", name}, {"signature", name + "() -> any"}, {"description", ""}});
    }
    // JSON is a subset of YAML, so the definition reads back through the YAML path unchanged.
    return Json{{"functions", functions}}.dump();
}

// Works in two stages: first it obtains a function list, either the declared one or a single entry
// made from the short form, then it fills in what each entry lacks. Text that does not load or
// convert gives an empty list.
std::vector<std::string> tool_function_registrations(std::string_view toolbox,
                                                     std::string_view tool,
                                                     std::string_view definition,
                                                     const std::optional<std::string>& source,
                                                     bool component_safe) {
    auto node = load_single_yaml(definition);
    if (!node) return {};
    std::optional<Json> doc;
    try {
        doc = yaml_to_json(*node, 0);
    } catch (const YAML::Exception&) {
        return {};
    }
    if (!doc || !doc->is_object()) return {};
    const std::string name = std::string(toolbox) + "." + std::string(tool);
    std::optional<Json> tier;
    if (doc->contains("tier")) tier = (*doc)["tier"];

    Json functions;
    // An array under "functions" takes precedence, and the top-level description, args and code
    // are then ignored.
    if (doc->contains("functions") && (*doc)["functions"].is_array()) {
        functions = (*doc)["functions"];
    } else {
        if (!doc->contains("description") && !doc->contains("code")) return {};
        auto text_of = [&](const char* key) {
            return doc->contains(key) && (*doc)[key].is_string() ? (*doc)[key].get<std::string>()
                                                                 : std::string();
        };
        // Entries that are not strings are skipped; args [a, 5, b] give the signature "name(a, b)
        // -> any".
        std::string args;
        if (doc->contains("args") && (*doc)["args"].is_array()) {
            for (const auto& a : (*doc)["args"]) {
                if (!a.is_string()) continue;
                if (!args.empty()) args += ", ";
                args += a.get<std::string>();
            }
        }
        functions = Json::array();
        // This entry already has an implementation, so the `source` argument does not replace it
        // below.
        functions.push_back({{"name", name},
                             {"description", text_of("description")},
                             {"signature", name + "(" + args + ") -> any"},
                             {"implementation", {{"source", text_of("code")}}}});
    }

    std::vector<std::string> out;
    for (auto& f : functions) {
        if (!f.is_object()) continue;
        // Values the definition sets itself win over the bundle's defaults. The exceptions are a
        // category that is empty or not a string, which is replaced, and the "source" entry, which
        // is overwritten each time so that the namespace matches the toolbox.
        if (!f.contains("component_safe")) f["component_safe"] = component_safe;
        if (!f.contains("category") || !f["category"].is_string() ||
            f["category"].get<std::string>().empty()) {
            f["category"] = std::string(toolbox);
        }
        if (!f.contains("tier") && tier) f["tier"] = *tier;
        f["source"] = {{"runtime", {{"namespace", std::string(toolbox)}}}};
        if (!f.contains("implementation") && source) f["implementation"] = {{"source", *source}};
        out.push_back(f.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return out;
}

}  // namespace vorn::vfs::detail

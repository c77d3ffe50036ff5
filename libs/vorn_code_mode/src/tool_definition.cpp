// Tool-definition files and the JSON form of a function. Both are read into one small tree
// first (YAML tags and JSON single-member objects both become a tagged node), so one reader
// applies the same keys, required members and defaults to either.
#include "vorn_code_mode/registry.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

namespace vorn::code_mode {
namespace {

// Deeper documents are refused before the YAML reader sees them: its reader recurses per level.
constexpr int kMaxNesting = 64;
// Aliases let a short file name the same subtree again and again; the tree is bounded instead
// of expanding every repetition.
constexpr std::size_t kMaxNodes = 100'000;

// `kind` tells which member holds the content: text for Scalar, pairs for Map, items for Seq. A
// Null node can still carry a tag, which is how a bare "!builtin" is told apart from no value.
struct Node {
    enum class Kind { Null, Scalar, Map, Seq };
    Kind kind = Kind::Null;
    std::string tag;  // "" when none; "library" for "!library" or {"library": {...}}
    std::string text;
    struct Member;
    // A vector rather than a map, because repeated keys have to survive until Fields can report
    // them. Member holds a Node by value, so it can be defined only after Node is complete.
    std::vector<Member> pairs;
    std::vector<Node> items;
    int line = 0;  // 1-based, 0 when unknown
    int column = 0;
};
struct Node::Member {
    std::string first;
    Node second;
};

// Carries a message out of the nested readers. Both parse functions catch it and turn it into an
// error result.
struct ReadError {
    std::string message;
};

std::string where(const Node& node) {
    if (node.line <= 0) return "";
    return fmt::format("line {}, column {}: ", node.line, node.column);
}

// Being noreturn lets functions such as bool_of and variant_of end in a call to it without
// returning a value.
[[noreturn]] void fail(const Node& node, const std::string& message) {
    throw ReadError{where(node) + message};
}

// ---- YAML into the tree ----------------------------------------------------------------------

int bracket_depth(std::string_view text) {
    // Measures how deep "[" and "{" nest outside quotes: "[[a], {b}]" gives 2. An unmatched
    // closing bracket is ignored, so the depth does not drop below zero.
    int depth = 0, deepest = 0;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == '\n') {
            // Quotes are forgotten at the end of a line. Otherwise the apostrophe in a plain
            // "don't" would hide the brackets on the lines after it.
            quote = 0;
        }
    }
    return deepest;
}

// `budget` is shared by reference through the whole recursion, so it limits the tree as a whole
// and not one branch.
Node from_yaml(const YAML::Node& yaml, int depth, std::size_t& budget) {
    Node node;
    // The library's marks count from zero, and one without a position holds -1, which becomes the
    // 0 that means unknown.
    node.line = yaml.Mark().line + 1;
    node.column = yaml.Mark().column + 1;
    if (depth > kMaxNesting) fail(node, "nesting too deep");
    if (budget == 0) fail(node, "the document has too many nodes");
    // Keys cost a node as well as values, and a subtree reached through an alias is charged again
    // at each use.
    --budget;
    std::string tag = yaml.Tag();
    // The library reports "?" for an untagged plain scalar and "!" for a quoted one. The length
    // test leaves both out, so "!library" is stored as "library" and ordinary values get no tag.
    if (tag.size() > 1 && tag[0] == '!') node.tag = tag.substr(1);
    switch (yaml.Type()) {
        case YAML::NodeType::Null:
        case YAML::NodeType::Undefined:
            break;
        case YAML::NodeType::Scalar:
            node.kind = Node::Kind::Scalar;
            node.text = yaml.Scalar();
            // A bare tag ("!builtin") reads as a tagged empty scalar: it carries no value.
            if (!node.tag.empty() && node.text.empty()) node.kind = Node::Kind::Null;
            break;
        case YAML::NodeType::Sequence:
            node.kind = Node::Kind::Seq;
            for (const YAML::Node& item : yaml)
                node.items.push_back(from_yaml(item, depth + 1, budget));
            break;
        case YAML::NodeType::Map:
            node.kind = Node::Kind::Map;
            for (const auto& pair : yaml) {
                Node key = from_yaml(pair.first, depth + 1, budget);
                // Besides lists and mappings, this refuses a null key such as "~".
                if (key.kind != Node::Kind::Scalar) fail(key, "mapping keys must be plain text");
                node.pairs.push_back({key.text, from_yaml(pair.second, depth + 1, budget)});
            }
            break;
    }
    return node;
}

// Counts documents without building them. The library's own multi-document load can loop
// forever on some malformed input, so the documents are counted here, at most a few of them,
// and only a lone document is built.
class DocumentCounter : public YAML::EventHandler {
  public:
    int documents = 0;
    // Document starts are all that is counted. The other handlers are empty because the base class
    // declares them pure virtual.
    void OnDocumentStart(const YAML::Mark&) override { ++documents; }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

Node yaml_document(std::string_view text) {
    // Has to run before anything is handed to the library, since both the counting pass and the
    // load below parse the text.
    if (bracket_depth(text) > kMaxNesting) throw ReadError{"nesting too deep"};
    YAML::Node document;
    try {
        std::istringstream in{std::string(text)};
        YAML::Parser parser(in);
        DocumentCounter counter;
        // Counting stops at the second document, which is enough to refuse the file, and three
        // rounds bound the loop whatever the parser reports.
        for (int attempt = 0; attempt < 3 && counter.documents < 2; ++attempt)
            if (!parser.HandleNextDocument(counter)) break;
        if (counter.documents == 0) throw ReadError{"the file holds no YAML document"};
        if (counter.documents > 1)
            throw ReadError{"the file holds more than one YAML document; it must hold one"};
        // Parses the text a second time, as the first pass kept nothing but a count. The
        // ReadErrors thrown above pass the catch below untouched, because they are not YAML
        // exceptions.
        document = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        throw ReadError{
            fmt::format("line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg)};
    }
    std::size_t budget = kMaxNodes;
    return from_yaml(document, 0, budget);
}

// ---- JSON into the tree ----------------------------------------------------------------------

Node from_json(const nlohmann::json& json, int depth) {
    Node node;
    // The node has no position yet, so this message comes out without a line.
    if (depth > kMaxNesting) fail(node, "nesting too deep");
    if (json.is_null()) return node;
    if (json.is_object()) {
        node.kind = Node::Kind::Map;
        // The parsed object holds a key once at most, so repeats can no longer be seen here.
        // DuplicateKeyCheck has to catch them during parsing.
        for (const auto& [key, value] : json.items())
            node.pairs.push_back({key, from_json(value, depth + 1)});
        return node;
    }
    if (json.is_array()) {
        node.kind = Node::Kind::Seq;
        for (const auto& item : json)
            node.items.push_back(from_json(item, depth + 1));
        return node;
    }
    node.kind = Node::Kind::Scalar;
    // Numbers and booleans become their JSON text: true gives "true" and 2.5 gives "2.5". The
    // readers then treat them like YAML scalars, so a number given for a text key is accepted as
    // its text.
    node.text = json.is_string() ? json.get<std::string>() : json.dump();
    return node;
}

// In the JSON form a struct variant is an object with one member named after the variant.
Node json_variant(Node node) {
    // {"library": {"name": "x"}} becomes a mapping tagged "library" that holds `name`, the same
    // tree that "!library {name: x}" gives. Other shapes, such as the plain string "builtin", pass
    // through for variant_of to judge.
    if (node.kind == Node::Kind::Map && node.pairs.size() == 1) {
        Node inner = std::move(node.pairs.front().second);
        // {"library": null} turns into an empty mapping, so the reader goes on to report the
        // missing field by name.
        if (inner.kind == Node::Kind::Null) inner.kind = Node::Kind::Map;
        inner.tag = node.pairs.front().first;
        return inner;
    }
    return node;
}

// ---- The reader --------------------------------------------------------------------------

class Fields {
  public:
    // Keeps a reference to the mapping and a view of the record name, so both must outlive this
    // object. Keys that no reader asks for are accepted without an error.
    Fields(const Node& map, std::string_view record) : map_(map), record_(record) {
        if (map.kind != Node::Kind::Map) fail(map, fmt::format("{} must be a mapping", record));
        std::set<std::string_view> seen;
        // get returns the first match, so without this check a repeated key would be dropped
        // silently.
        for (const auto& [key, value] : map.pairs)
            if (!seen.insert(key).second)
                fail(value, fmt::format("duplicate key '{}' in {}", key, record));
    }
    // Absent for a missing key and for null, "~" or no value.
    const Node* get(std::string_view key) const {
        // A bare tag is a Null node with a tag, and it counts as present.
        for (const auto& [k, value] : map_.pairs)
            if (k == key)
                return value.kind == Node::Kind::Null && value.tag.empty() ? nullptr : &value;
        return nullptr;
    }
    // Unlike get, this is true for a key whose value is null.
    bool has_key(std::string_view key) const {
        for (const auto& pair : map_.pairs)
            if (pair.first == key) return true;
        return false;
    }
    const Node& required(std::string_view key) const {
        const Node* node = get(key);
        // The position given is that of the enclosing mapping, as a missing field has none of its
        // own.
        if (node == nullptr) fail(map_, fmt::format("missing field `{}` in {}", key, record_));
        return *node;
    }
    const Node& map() const { return map_; }

  private:
    const Node& map_;
    std::string_view record_;
};

// Accepts any scalar, so an unquoted 5 in YAML is read as the text "5".
std::string text_of(const Node& node, std::string_view key) {
    if (node.kind != Node::Kind::Scalar) fail(node, fmt::format("`{}` must be text", key));
    return node.text;
}

std::optional<std::string> optional_text(const Fields& fields, std::string_view key) {
    const Node* node = fields.get(key);
    if (node == nullptr) return std::nullopt;
    return text_of(*node, key);
}

// An absent key means false, while a value outside the two lists is an error. Quoting is not kept
// in the tree, so "yes" in quotes also counts as true.
bool bool_of(const Fields& fields, std::string_view key) {
    const Node* node = fields.get(key);
    if (node == nullptr) return false;
    static const std::array<std::string_view, 4> truthy = {"true", "True", "TRUE", "yes"};
    static const std::array<std::string_view, 4> falsy = {"false", "False", "FALSE", "no"};
    if (node->kind == Node::Kind::Scalar) {
        for (auto t : truthy)
            if (node->text == t) return true;
        for (auto f : falsy)
            if (node->text == f) return false;
    }
    fail(*node, fmt::format("`{}` must be true or false", key));
}

template <class F>
auto list_of(const Fields& fields, std::string_view key, F&& read) {
    // The element type follows from what `read` returns, so one template serves parameters,
    // functions and plain text.
    std::vector<decltype(read(std::declval<const Node&>()))> out;
    const Node* node = fields.get(key);
    // A missing or null key gives an empty list; a single value that is not in a list is refused.
    if (node == nullptr) return out;
    if (node->kind != Node::Kind::Seq) fail(*node, fmt::format("`{}` must be a list", key));
    for (const Node& item : node->items)
        out.push_back(read(item));
    return out;
}

ApiParam read_param(const Node& node) {
    // `name` is the one member a parameter must have. Without `type` or `description` the text is
    // empty, and without `required` the parameter is optional.
    Fields fields(node, "a parameter");
    ApiParam param;
    param.name = text_of(fields.required("name"), "name");
    param.type = optional_text(fields, "type").value_or("");
    param.description = optional_text(fields, "description").value_or("");
    param.required = bool_of(fields, "required");
    return param;
}

// A unit variant is a plain name or a bare tag; a struct variant is a tagged mapping.
std::pair<std::string, const Node*> variant_of(const Node& node, std::string_view key,
                                               const std::vector<std::string_view>& units,
                                               const std::vector<std::string_view>& structs) {
    // Lists the accepted names for the error messages, for example `builtin`, `library`,
    // `runtime`. The function itself returns the variant's name with its mapping, or with a null
    // pointer for a unit variant.
    auto known = [&] {
        std::string names;
        for (auto list : {&units, &structs})
            for (std::string_view name : *list)
                names += (names.empty() ? "`" : ", `") + std::string(name) + "`";
        return names;
    };
    auto is_in = [](const std::vector<std::string_view>& list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    std::string name;
    // A tag takes precedence: the text of a tagged scalar is not looked at as a variant name.
    if (!node.tag.empty()) {
        name = node.tag;
        if (is_in(units, name)) {
            if (node.kind != Node::Kind::Null)
                fail(node, fmt::format("`{}`: the variant `{}` takes no value", key, name));
            return {name, nullptr};
        }
        if (is_in(structs, name)) {
            if (node.kind == Node::Kind::Null) {
                // A struct variant without a value gets an empty mapping, so callers may
                // dereference the pointer and then report the missing field. It is static because
                // the pointer outlives this call.
                static const Node empty{Node::Kind::Map};
                return {name, &empty};
            }
            if (node.kind != Node::Kind::Map)
                fail(node, fmt::format("`{}`: the variant `{}` needs a mapping", key, name));
            return {name, &node};
        }
    } else if (node.kind == Node::Kind::Scalar) {
        name = node.text;
        if (is_in(units, name)) return {name, nullptr};
        // A bare "library" is a known name without its fields, so it gets a message showing the
        // tagged form instead of "unknown variant".
        if (is_in(structs, name))
            fail(node, fmt::format("`{}`: the variant `{}` must be written as a tagged mapping "
                                   "(!{} {{...}})",
                                   key, name, name));
    } else {
        fail(node, fmt::format("`{}` must name a variant with a tag, one of {}", key, known()));
    }
    fail(node, fmt::format("`{}`: unknown variant `{}`, expected one of {}", key, name, known()));
}

ToolSource read_source(const Node& node) {
    auto [name, body] = variant_of(node, "source", {"builtin"}, {"library", "runtime"});
    if (name == "builtin") return ToolSourceBuiltin{};
    // `body` is not null here: "builtin" has returned, and variant_of gives the other two names a
    // mapping.
    Fields fields(*body, name);
    if (name == "library") return ToolSourceLibrary{text_of(fields.required("name"), "name")};
    return ToolSourceRuntime{text_of(fields.required("namespace"), "namespace")};
}

ToolAccess read_access(const Node& node) {
    auto [name, body] = variant_of(node, "access", {"global", "executeonly"}, {});
    // variant_of has refused other names, so what is not "global" must be "executeonly". Both are
    // units, which is why the JSON form needs no json_variant here.
    return name == "global" ? ToolAccess::Global : ToolAccess::ExecuteOnly;
}

VisualizationDef read_visualization(const Node& node) {
    Fields fields(node, "visualization");
    VisualizationDef def;
    def.source = optional_text(fields, "source");
    def.lib = optional_text(fields, "lib");
    if (const Node* duration = fields.get("duration")) {
        double value = 0;
        // `text` is empty for a list or mapping, so reading it ahead of the kind test does no
        // harm.
        const std::string& text = duration->text;
        // The number must use up the whole text, so "2.5s" is refused. from_chars also accepts
        // "inf" and "nan", which the isfinite test turns away.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (duration->kind != Node::Kind::Scalar || ec != std::errc{} ||
            end != text.data() + text.size() || !std::isfinite(value))
            fail(*duration, "`duration` must be a number");
        def.duration = static_cast<float>(value);
    }
    return def;
}

// Reads one function from either format. `json_form` matters for `source` alone, where a
// one-member object has to become a tagged node first. Name, description and signature are
// required.
ApiFunctionDef read_function(const Node& node, bool json_form) {
    Fields fields(node, "a function");
    ApiFunctionDef def;
    def.name = text_of(fields.required("name"), "name");
    def.description = text_of(fields.required("description"), "description");
    def.category = optional_text(fields, "category").value_or("");
    def.signature = text_of(fields.required("signature"), "signature");
    def.parameters = list_of(fields, "parameters", read_param);
    def.returns = optional_text(fields, "returns");
    auto text_item = [](const Node& item) { return text_of(item, "a list item"); };
    def.examples = list_of(fields, "examples", text_item);
    def.tags = list_of(fields, "tags", text_item);
    // Without the key, the default that ApiFunctionDef gives `source` stays in place; `access`
    // below works the same way.
    if (const Node* source = fields.get("source"))
        def.source = read_source(json_form ? json_variant(*source) : *source);
    if (const Node* implementation = fields.get("implementation")) {
        // An implementation may be left out, but one that is given must hold a `source`.
        Fields impl(*implementation, "implementation");
        def.implementation = ToolImplementation{text_of(impl.required("source"), "source")};
    }
    if (const Node* visualization = fields.get("visualization"))
        def.visualization = read_visualization(*visualization);
    if (const Node* access = fields.get("access")) def.access = read_access(*access);
    def.component_safe = bool_of(fields, "component_safe");
    return def;
}

LuauModuleDef read_module(const Node& node) {
    Fields fields(node, "module");
    LuauModuleDef module;
    // `path` alone is required. Whether `source` or `source_file` is filled in is not checked
    // here.
    module.path = text_of(fields.required("path"), "path");
    module.source = optional_text(fields, "source").value_or("");
    module.source_file = optional_text(fields, "source_file");
    return module;
}

// Keeps every member of an object, so that a key given twice can be refused afterwards.
class DuplicateKeyCheck {
  public:
    bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        // Stops during the parse, before from_json recurses over the result.
        if (depth > kMaxNesting) throw ReadError{"nesting too deep"};
        // One set of keys per open object, pushed and popped with it. {"a": {"a": 1}} therefore
        // passes, while {"a": 1, "a": 2} is refused.
        if (event == Event::object_start) keys_.emplace_back();
        if (event == Event::object_end && !keys_.empty()) keys_.pop_back();
        if (event == Event::key && !keys_.empty() &&
            !keys_.back().insert(parsed.get<std::string>()).second)
            throw ReadError{fmt::format("duplicate key '{}'", parsed.get<std::string>())};
        // Returning true keeps the value; false would make the parser drop it from the result.
        return true;
    }

  private:
    std::vector<std::set<std::string>> keys_;
};

}  // namespace

// Reads a whole file or nothing: the first problem found in any function ends the parse with an
// error.
Result<ToolDefinitionFile> parse_tool_definition_file(std::string_view text) {
    try {
        Node root = yaml_document(text);
        Fields fields(root, "the file");
        ToolDefinitionFile file;
        file.category = optional_text(fields, "category").value_or("");
        // has_key rather than required: a "functions:" without a value is a file with no
        // functions, while leaving the key out is an error.
        if (!fields.has_key("functions")) fail(root, "missing field `functions` in the file");
        file.functions =
            list_of(fields, "functions", [](const Node& n) { return read_function(n, false); });
        if (const Node* module = fields.get("module")) file.module = read_module(*module);
        return file;
    } catch (const ReadError& e) {
        return make_error(e.message);
    } catch (const YAML::Exception& e) {
        // Covers library errors raised while from_yaml walks the document, which happens outside
        // the try block in yaml_document.
        return make_error(e.what());
    }
}

Result<ApiFunctionDef> parse_api_function_json(std::string_view text) {
    try {
        DuplicateKeyCheck check;
        // The parser takes its callback by value. std::ref makes any copy of it share this one
        // object and its stack of keys.
        nlohmann::json json = nlohmann::json::parse(text, std::ref(check));
        return read_function(from_json(json, 0), true);
    } catch (const ReadError& e) {
        return make_error(e.message);
    } catch (const nlohmann::json::exception& e) {
        return make_error(e.what());
    }
}

// Writes the form that parse_api_function_json reads, with the members in the order they are set
// here. dump throws on text that is not valid UTF-8, and that exception is not caught here.
std::string api_function_json(const ApiFunctionDef& def) {
    using Json = nlohmann::ordered_json;
    Json out;
    out["name"] = def.name;
    out["description"] = def.description;
    out["category"] = def.category;
    out["signature"] = def.signature;
    // Set as an array up front so that a function without parameters writes [] and not null.
    out["parameters"] = Json::array();
    for (const ApiParam& p : def.parameters)
        out["parameters"].push_back({{"name", p.name},
                                     {"type", p.type},
                                     {"description", p.description},
                                     {"required", p.required}});
    // A missing `returns` is written as null, which the reader treats as absent. `implementation`
    // and `visualization` are left out instead.
    out["returns"] = def.returns ? Json(*def.returns) : Json();
    out["examples"] = def.examples;
    out["tags"] = def.tags;
    // The nested braces build {"library": {"name": ...}}, the one-member object that json_variant
    // unwraps on reading.
    if (const auto* library = std::get_if<ToolSourceLibrary>(&def.source))
        out["source"] = {{"library", {{"name", library->name}}}};
    else if (const auto* runtime = std::get_if<ToolSourceRuntime>(&def.source))
        out["source"] = {{"runtime", {{"namespace", runtime->namespace_name}}}};
    else
        out["source"] = "builtin";
    if (def.implementation) out["implementation"] = {{"source", def.implementation->source}};
    if (def.visualization) {
        // Starts as an object, so a visualization without any member set is still written as {}
        // and reads back as present.
        Json v = Json::object();
        if (def.visualization->source) v["source"] = *def.visualization->source;
        if (def.visualization->lib) v["lib"] = *def.visualization->lib;
        if (def.visualization->duration) v["duration"] = *def.visualization->duration;
        out["visualization"] = v;
    }
    out["access"] = def.access == ToolAccess::Global ? "global" : "executeonly";
    out["component_safe"] = def.component_safe;
    return out.dump();
}

}  // namespace vorn::code_mode

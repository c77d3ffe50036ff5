/*
 * Turns the words of a `vorn` command into a Luau program, runs it through the supplied
 * CodeRuntime and reads the printed output back as a shell result. vorn_command picks one of five
 * programs: the toolbox overview, a search, a toolbox listing, a tool's help or a tool call. Each
 * is built as prelude, then literal values, then body, and the order matters because later parts
 * use names that earlier parts define. Failures found in Luau travel back as printed text behind a
 * marker, which finish turns into an error. The JSON conversions used for arguments also back the
 * exported JSON text functions.
 */
#include "vorn_shell/vorn_tool.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "internal.hpp"
#include "text.hpp"
#include "vorn_shell/pd.hpp"

namespace vorn::shell {
namespace {

using Json = nlohmann::json;

// The prelude's V.fail spells this text out by hand, so both must change together; otherwise
// finish would report a failed call as ordinary output.
constexpr std::string_view kMarker = "@@vorn-cli-error@@";

// vorn_command prints this above the live toolbox list. The paragraph on values describes
// coerce_arg_value and has to follow any change there.
constexpr std::string_view kHelp =
    "vorn — run the engine's packaged operations from the shell\n"
    "\n"
    "A tool is an operation the engine already implements, named and typed. Reaching\n"
    "for one replaces hand-writing the same work in Luau and rediscovering its API.\n"
    "\n"
    "vorn                             this overview: every toolbox and what it covers\n"
    "vorn <toolbox>                   the tools in one toolbox\n"
    "vorn <toolbox> <tool> --help     one tool: every argument, its type, whether it's required\n"
    "vorn <toolbox> <tool> [args]     run it\n"
    "vorn --search <query>            keyword search across every toolbox (short: -k)\n"
    "\n"
    "`--help` answers at every level, so you can walk from \"what exists\" to a correct\n"
    "call without leaving the shell: `vorn --help` is this page, `vorn <toolbox> --help`\n"
    "lists that toolbox's tools, `vorn <toolbox> <tool> --help` details one tool.\n"
    "\n"
    "Arguments are named or positional — `--help` prints both forms for the tool:\n"
    "\n"
    "vorn camera lookAt --camera cam_1 --target 0,5,0\n"
    "vorn camera lookAt cam_1 0,5,0\n"
    "\n"
    "A value that reads as JSON is passed as JSON: 12, true, [0,5,0], {\"fov\":60}.\n"
    "A bare run of numbers (0,5,0) becomes an array; anything else is a string.\n"
    "Quote a JSON string ('\"12\"') to pass digits as text.\n";

// Helpers put in front of every program. V.fail only prints, so a body must return after calling
// it or it will run on. V.oneline keeps the first line and measures in characters: with width 5,
// `abcdefg` becomes `abcd...`, while text that isn't valid UTF-8 is left uncut. V.leaves drops the
// toolbox name up to the first dot and sorts the rest. V.near ignores case and matches in both
// directions, so `cam` and `cameras` each suggest `camera`.
constexpr std::string_view kVornToolPrelude = R"lua(local V = {}
function V.fail(msg: string)
  print("@@vorn-cli-error@@\n" .. msg)
end
function V.oneline(s: string?, width: number): string
  local text = s or ""
  local nl = string.find(text, "\n", 1, true)
  if nl then text = string.sub(text, 1, nl - 1) end
  local count = utf8.len(text)
  if count == nil or count <= width then return text end
  local cut = utf8.offset(text, width)
  if cut == nil or cut < 2 then return text end
  return string.sub(text, 1, cut - 1) .. "..."
end
function V.leaves(box: string): {string}
  local out: {string} = {}
  local found = tools.search("", { toolbox = box, limit = 100000 })
  for _, entry in ipairs(found.value or {}) do
    local name = tostring(entry.name)
    local dot = string.find(name, ".", 1, true)
    if dot then table.insert(out, string.sub(name, dot + 1)) else table.insert(out, name) end
  end
  table.sort(out)
  return out
end
function V.near(box: string): {string}
  local out: {string} = {}
  local wanted = string.lower(box)
  for _, entry in ipairs(tools.toolboxes().value or {}) do
    local name = string.lower(tostring(entry.toolbox))
    if string.find(name, wanted, 1, true) or string.find(wanted, name, 1, true) then
      table.insert(out, tostring(entry.toolbox))
    end
  end
  return out
end
function V.noToolbox(box: string)
  local near = V.near(box)
  if #near > 0 then
    V.fail(string.format("vorn: no toolbox %q. Did you mean: %s", box, table.concat(near, ", ")))
  else
    V.fail(string.format("vorn: no toolbox %q. Run `vorn` to list every toolbox.", box))
  end
end
)lua";

// Expects BOX and TOOL to be defined already and leaves `meta` behind for the body that follows. A
// toolbox that yields no tools is reported as unknown, with near matches; otherwise the message
// lists the tools that do exist.
constexpr std::string_view kMissingTool = R"lua(local meta = tools.get(BOX .. "." .. TOOL)
if meta == nil then
  local leaves = V.leaves(BOX)
  if #leaves == 0 then V.noToolbox(BOX) else
    V.fail(string.format("vorn: %s has no tool %q.\n  Tools in %s: %s", BOX, TOOL, BOX, table.concat(leaves, ", ")))
  end
  return
end
)lua";

bool is_help_word(std::string_view w) {
    return w == "-h" || w == "--help" || w == "help";
}

// The body shares one chunk with the prelude, so it can reach the local V directly.
std::string vorn_tool_snippet(std::string_view body) {
    return std::string(kVornToolPrelude) + std::string(body);
}

// The names go through luau_quote, so they enter the program as string literals and not as source
// text. TOOL is left undefined for the toolbox listing, which doesn't use it.
std::string locals(const std::string& box, const std::optional<std::string>& tool) {
    std::string out = "local BOX = " + luau_quote(box) + "\n";
    if (tool) out += "local TOOL = " + luau_quote(*tool) + "\n";
    return out;
}

// The float in the JSON writer's form: shortest digits, fixed between 1e-5 and 1e16.
std::string float_text(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, end);
    const bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const std::size_t e = sci.find('e');
    // With the point removed, 123.45 is held as digits `12345` and exponent 2, which means one
    // digit stands before the point at exponent 0.
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(sci.substr(e + 1));
    std::string out = negative ? "-" : "";
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            // For 0.00012 the exponent is -4 and the digits are `12`, so three zeros go in after
            // the point.
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else {
            const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
            // 1200 has digits `12` and exponent 3: the whole part needs four places, two zeros are
            // added, and `.0` keeps it readable as a float. For 123.45 the whole part takes three
            // digits and `45` follows the point.
            if (digits.size() <= int_len)
                out += digits + std::string(int_len - digits.size(), '0') + ".0";
            else
                out += digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
        return out;
    }
    // Outside the fixed range one digit precedes the point and the exponent isn't padded: 1e-7
    // gives `1e-7` and 1e16 gives `1e+16`.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += std::string("e") + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
    return out;
}

// Builds a Luau expression by recursion. A null becomes nil, so a null member of an object leaves
// no key in the resulting table, and a null in an array leaves a hole.
std::string json_to_luau(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "nil";
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        // The parser stores non-negative integers as unsigned and negative ones as signed. Reading
        // each by its own type keeps values above the signed 64-bit maximum intact.
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_float:
            return float_text(value.get<double>());
        case Json::value_t::string:
            return luau_quote(value.get<std::string>());
        case Json::value_t::array: {
            std::string out = "{ ";
            for (std::size_t i = 0; i < value.size(); ++i)
                out += (i ? ", " : "") + json_to_luau(value[i]);
            return out + " }";
        }
        case Json::value_t::object: {
            std::string out = "{ ";
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                // Keys are written in brackets as quoted strings because a JSON key such as `my
                // key` or `end` isn't a valid bare Luau field name.
                out += (first ? "[" : ", [") + luau_quote(key) + "] = " + json_to_luau(item);
                first = false;
            }
            return out + " }";
        }
        default:
            return "nil";
    }
}

// jq's way of printing a value: two blanks per level, keys in byte order, non-ASCII unchanged.
void write_json_text(const Json& value, int depth, std::string& out) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    switch (value.type()) {
        case Json::value_t::string:
            // The writer's own string form is jq's: the short escapes, other control
            // characters as \u00xx, everything else unchanged.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        case Json::value_t::array:
        case Json::value_t::object: {
            const bool array = value.is_array();
            // Empty containers stay on one line; the general path would spread them over several.
            if (value.empty()) {
                out += array ? "[]" : "{}";
                return;
            }
            out += array ? "[\n" : "{\n";
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                out += first ? "" : ",\n";
                first = false;
                out += indent + "  ";
                if (!array) {
                    // A key is wrapped as a JSON string so that it gets the same quoting and
                    // escapes as a string value.
                    write_json_text(Json(key), 0, out);
                    out += ": ";
                }
                write_json_text(item, depth + 1, out);
            }
            out += "\n" + indent + (array ? "]" : "}");
            return;
        }
        default:
            // scalars read the same as their Luau literal, except null
            out += value.is_null() ? "null" : json_to_luau(value);
    }
}

// Checks the JSON number grammar by hand over the whole text. `-1.5e3` passes, while `+5`, `.5`,
// `1.` and `1e` do not, so such words can remain strings.
bool is_json_number(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    // A leading zero before another digit is refused, which leaves a word like `007` as text with
    // its zeros.
    if (t[i] == '0' && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1])))
        return false;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
        ++i;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i;
    }
    // Leftover characters, as in `12px`, mean the text isn't a number.
    return i == t.size();
}

// The grammar check has to come first, because the parser alone would also accept `true` or `[1]`.
// A number too large for a double, such as `1e999`, yields nothing, and the caller goes on to
// treat it as text.
std::optional<Json> parse_number(std::string_view t) {
    if (!is_json_number(t)) return std::nullopt;
    Json value = Json::parse(t, nullptr, false);
    if (value.is_discarded() || (value.is_number_float() && !std::isfinite(value.get<double>())))
        return std::nullopt;
    return value;
}

// Gives the value in the first alternative or an error message in the second. Tests run on the
// trimmed word, but one that ends up as plain text is returned with its blanks intact. An opening
// brace or bracket commits the word to being JSON, and that is the one case that can fail.
std::variant<Json, std::string> coerce_arg_value(const std::string& word) {
    const std::string t = trim(word);
    if (t.empty()) return Json(word);
    if (t[0] == '{' || t[0] == '[') {
        try {
            return Json::parse(t);
        } catch (const Json::parse_error& e) {
            return "'" + t + "' starts as JSON but does not parse: " + e.what();
        }
    }
    if (t == "true" || t == "false") return Json(t == "true");
    if (t == "null" || t == "nil") return Json(nullptr);
    if (auto number = parse_number(t)) return *number;
    // This is how digits are passed as text: `"12"` with its quotes gives the string 12. If the
    // quoted form doesn't parse, the word falls through and keeps its quotes.
    if (t[0] == '"') {
        Json value = Json::parse(t, nullptr, false);
        if (!value.is_discarded() && value.is_string()) return value;
    }
    // `0,5,0` is cut into three pieces that all parse, giving [0,5,0]. In `1,,2` the middle piece
    // is empty and in `a,1` the first isn't a number, so both remain strings.
    if (t.find(',') != std::string::npos) {
        Json items = Json::array();
        std::size_t start = 0;
        bool all = true;
        while (all) {
            std::size_t comma = t.find(',', start);
            // After the last comma `comma` is npos, and the oversized count makes substr run to
            // the end of the text.
            std::string piece = trim(std::string_view(t).substr(start, comma - start));
            auto number = parse_number(piece);
            if (!number)
                all = false;
            else
                items.push_back(*number);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (all) return items;
    }
    return Json(word);
}

// Named arguments are kept as a list, so their order and any repeats survive until the call
// program is built.
struct ToolCallArgs {
    std::vector<Json> positional;
    std::vector<std::pair<std::string, Json>> named;
};

// Splits the words after the tool name without knowing the tool's schema; names are matched later,
// in Luau. The first value that can't be read ends the parse with its message.
std::variant<ToolCallArgs, std::string> parse_tool_args(const std::vector<std::string>& words) {
    ToolCallArgs args;
    bool options = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (options && w == "--") {
            // From here on a word such as `--x` counts as a positional value. The `--` itself is
            // dropped.
            options = false;
            continue;
        }
        if (options && starts_with(w, "--") && w.size() > 2) {
            std::string body = w.substr(2);
            std::string name;
            // A name with no value after it means true, so `--loop` at the end of the line acts as
            // a switch.
            std::variant<Json, std::string> value = Json(true);
            // The first `=` splits, so `--expr=a=b` gives `expr` the value `a=b`. This form also
            // takes a value that itself begins with two dashes, which the spaced form would read
            // as the next option.
            if (std::size_t eq = body.find('='); eq != std::string::npos) {
                name = body.substr(0, eq);
                if (name.empty()) return "'" + w + "' has no argument name before the '='";
                value = coerce_arg_value(body.substr(eq + 1));
            } else {
                name = body;
                // The next word is used as the value unless it opens another option. A single dash
                // doesn't count, so `--offset -5` gives -5. Because of this, a switch placed
                // before a positional value would absorb it; `--loop=true` or a `--` keeps them
                // apart.
                if (i + 1 < words.size() && words[i + 1] != "--" &&
                    (!starts_with(words[i + 1], "--") || words[i + 1].size() <= 2))
                    value = coerce_arg_value(words[++i]);
            }
            if (auto* error = std::get_if<std::string>(&value)) return *error;
            args.named.emplace_back(name, std::get<Json>(value));
            continue;
        }
        auto value = coerce_arg_value(w);
        if (auto* error = std::get_if<std::string>(&value)) return *error;
        args.positional.push_back(std::get<Json>(value));
    }
    return args;
}

// A missing toolbox list is treated as empty, so the page then reports zero toolboxes instead of
// failing.
std::string overview_snippet() {
    return vorn_tool_snippet(R"lua(local listed = tools.toolboxes().value or {}
local rows: {string} = { string.format("%d toolboxes:", #listed) }
for _, entry in ipairs(listed) do
  table.insert(rows, string.format("  %-18s %3d  %s", tostring(entry.toolbox), entry.toolCount or 0, V.oneline(entry.purpose, 88)))
end
print(table.concat(rows, "\n"))
)lua");
}

// No match counts as a failure, so the shell sees an error and not an empty list.
std::string search_snippet(const std::string& query) {
    return vorn_tool_snippet("local QUERY = " + luau_quote(query) + "\n" +
                             R"lua(local found = tools.search(QUERY, { limit = 100000 }).value or {}
if #found == 0 then
  V.fail(string.format("vorn -k %s: no tool matches. Run `vorn` to browse every toolbox.", QUERY))
  return
end
local rows: {string} = { string.format("%d tool(s) matching %s:", #found, QUERY) }
for _, entry in ipairs(found) do
  table.insert(rows, string.format("  %-34s %s", tostring(entry.name), V.oneline(entry.description, 76)))
end
table.insert(rows, "")
table.insert(rows, "`vorn <toolbox> <tool> --help` for one tool's arguments.")
print(table.concat(rows, "\n"))
)lua");
}

// An empty tool list and an unknown toolbox take the same path through V.noToolbox. The tool names
// come sorted from V.leaves, and each one is looked up again for its description.
std::string toolbox_snippet(const std::string& box) {
    return vorn_tool_snippet(locals(box, std::nullopt) + R"lua(local leaves = V.leaves(BOX)
if #leaves == 0 then V.noToolbox(BOX) return end
local purpose = ""
for _, entry in ipairs(tools.toolboxes().value or {}) do
  if entry.toolbox == BOX then purpose = entry.purpose or "" end
end
local rows: {string} = { string.format("%s - %s", BOX, V.oneline(purpose, 100)), "" }
for _, leaf in ipairs(leaves) do
  local meta = tools.get(BOX .. "." .. leaf)
  local description = ""
  if meta ~= nil then description = meta.description or "" end
  table.insert(rows, string.format("  %-26s %s", leaf, V.oneline(description, 84)))
end
table.insert(rows, "")
table.insert(rows, string.format("`vorn %s <tool> --help` for one tool's arguments.", BOX))
print(table.concat(rows, "\n"))
)lua");
}

// kMissingTool sits between the locals and the body, which relies on `meta` not being nil. The
// named and positional usage lines are filled in the same pass over the arguments, so they agree
// in order and in which arguments are marked optional.
std::string tool_help_snippet(const std::string& box, const std::string& tool) {
    return vorn_tool_snippet(
        locals(box, tool) + std::string(kMissingTool) +
        R"lua(local rows: {string} = { string.format("%s %s - %s", BOX, TOOL, tostring(meta.description)) }
if meta.signature ~= nil then
  table.insert(rows, "")
  table.insert(rows, "Signature:")
  table.insert(rows, "  " .. tostring(meta.signature))
end
local named: {string} = {}
local positional: {string} = {}
local args = meta.args or {}
if #args > 0 then
  table.insert(rows, "")
  table.insert(rows, "Arguments:")
  for _, a in ipairs(args) do
    local ty = a.type or ""
    if ty == "" then ty = "any" end
    table.insert(rows, string.format("  --%-18s %-14s %-9s %s", tostring(a.name), ty, a.optional and "optional" or "required", V.oneline(a.description, 60)))
    if a.optional then
      table.insert(named, string.format("[--%s <%s>]", tostring(a.name), ty))
      table.insert(positional, string.format("[<%s>]", ty))
    else
      table.insert(named, string.format("--%s <%s>", tostring(a.name), ty))
      table.insert(positional, string.format("<%s>", ty))
    end
  end
end
if meta.varargs == true then
  table.insert(rows, "  ...                                     accepts trailing arguments")
end
if meta.returns ~= nil then
  table.insert(rows, "")
  table.insert(rows, "Returns:")
  table.insert(rows, "  " .. V.oneline(meta.returns, 100))
end
if meta.typeDefs ~= nil and #meta.typeDefs > 0 then
  table.insert(rows, "")
  table.insert(rows, "Types:")
  for _, t in ipairs(meta.typeDefs) do
    if (t.definition or "") ~= "" then table.insert(rows, string.format("  %s = %s", tostring(t.name), V.oneline(t.definition, 160))) end
  end
end
table.insert(rows, "")
table.insert(rows, "Run it:")
if #named > 0 then
  table.insert(rows, string.format("  vorn %s %s %s", BOX, TOOL, table.concat(named, " ")))
  table.insert(rows, string.format("  vorn %s %s %s", BOX, TOOL, table.concat(positional, " ")))
  table.insert(rows, "  ([bracketed] arguments are optional)")
else
  table.insert(rows, string.format("  vorn %s %s", BOX, TOOL))
end
if meta.examples ~= nil and #meta.examples > 0 then
  table.insert(rows, "")
  table.insert(rows, "From Luau:")
  for _, e in ipairs(meta.examples) do table.insert(rows, "  " .. tostring(e)) end
end
print(table.concat(rows, "\n"))
)lua");
}

// The program maps each name to its schema position, first by exact spelling and then ignoring
// case, and rejects a name whose position is already filled. With `cam_1 --target 0,5,0` and
// target second in the schema, POS_N is 1, slot 2 is free and count becomes 2. Required arguments
// skipped before the last one given are reported; those missing after it are left to the tool. The
// tool runs under pcall, so an error it raises comes back as a message.
std::string call_snippet(const std::string& box, const std::string& tool,
                         const ToolCallArgs& args) {
    std::string values = "local POS = {}\n";
    for (std::size_t i = 0; i < args.positional.size(); ++i)
        values += "POS[" + std::to_string(i + 1) + "] = " + json_to_luau(args.positional[i]) + "\n";
    // The count is passed separately because an argument of nil leaves a hole in POS, which makes
    // its length unreliable. The call unpacks up to an explicit count for the same reason.
    values += "local POS_N = " + std::to_string(args.positional.size()) + "\nlocal NAMED = {}\n";
    std::string order;
    for (std::size_t i = 0; i < args.named.size(); ++i) {
        values += "NAMED[" + luau_quote(args.named[i].first) +
                  "] = " + json_to_luau(args.named[i].second) + "\n";
        // NAMED alone has no dependable order when walked, so the names are also listed as typed.
        // If a name is repeated, the later value overwrites the earlier one.
        order += (i ? ", " : "") + luau_quote(args.named[i].first);
    }
    values += "local NAMED_ORDER = { " + order + " }\n";
    return vorn_tool_snippet(locals(box, tool) + values + std::string(kMissingTool) +
                             R"lua(local schema = meta.args or {}
local signature = meta.signature or ""
local call = {}
for i = 1, POS_N do call[i] = POS[i] end
local count = POS_N
local failure: string? = nil
for _, name in ipairs(NAMED_ORDER) do
  local slot = -1
  for i, a in ipairs(schema) do if a.name == name then slot = i break end end
  if slot == -1 then
    for i, a in ipairs(schema) do if string.lower(tostring(a.name)) == string.lower(name) then slot = i break end end
  end
  if slot == -1 then
    if #schema == 0 then
      failure = string.format("vorn %s %s: takes no arguments, got --%s.", BOX, TOOL, name)
    else
      local names: {string} = {}
      for _, a in ipairs(schema) do table.insert(names, "--" .. tostring(a.name)) end
      failure = string.format("vorn %s %s: no argument --%s.\n  Accepts: %s\n  %s", BOX, TOOL, name, table.concat(names, ", "), signature)
    end
    break
  end
  if slot <= POS_N then
    failure = string.format("vorn %s %s: --%s is also filled positionally (position %d). Use one form or the other.", BOX, TOOL, name, slot)
    break
  end
  call[slot] = NAMED[name]
  if slot > count then count = slot end
end
if failure ~= nil then V.fail(failure) return end
if meta.varargs ~= true and count > #schema then
  V.fail(string.format("vorn %s %s: takes %d argument(s), got %d.\n  %s", BOX, TOOL, #schema, count, signature))
  return
end
local skipped: {string} = {}
for i, a in ipairs(schema) do
  if i < count and not a.optional and call[i] == nil then
    local ty = a.type or ""
    if ty == "" then ty = "any" end
    table.insert(skipped, string.format("--%s <%s>", tostring(a.name), ty))
  end
end
if #skipped > 0 then
  V.fail(string.format("vorn %s %s: required argument(s) skipped: %s\n  %s\n  `vorn %s %s --help` lists every argument.", BOX, TOOL, table.concat(skipped, " "), signature, BOX, TOOL))
  return
end
local ok, result = pcall(tools.use, BOX, TOOL, table.unpack(call, 1, count))
if not ok then V.fail(string.format("vorn %s %s: %s", BOX, TOOL, tostring(result))) return end
if result == nil then print(string.format("%s %s: ok", BOX, TOOL)) return end
return result
)lua");
}

// Separates failures from output by looking for the marker, then tidies normal output.
ShellResult finish(ShellResult run) {
    // The marker is searched for anywhere, since a log tag or earlier prints may stand in front of
    // it. Text before it is dropped, and so is the line feed V.fail prints after it.
    if (std::size_t at = run.out.find(kMarker); at != std::string::npos) {
        std::string message = run.out.substr(at + kMarker.size());
        if (starts_with(message, "\n")) message.erase(0, 1);
        // the line end the runner gave the printed message is not part of it
        if (ends_with(message, "\n")) message.pop_back();
        // the analyzer's error hints are not part of the shell library; the message stands alone
        return ShellResult::error(message);
    }
    // One leading log tag at most is removed, and only at the very start, so tags further into the
    // output stay.
    for (std::string_view tag : {"[info] ", "[debug] ", "[trace] ", "[warn] ", "[error] "})
        if (starts_with(run.out, tag)) {
            run.out.erase(0, tag.size());
            break;
        }
    return run;
}

ShellResult run_tool_snippet(const std::string& program, const CodeRuntime* runtime) {
    // Both a null runtime and one without a run function end here with an error result, so callers
    // may pass the pointer on unchecked.
    if (!runtime || !runtime->run)
        return ShellResult::error(
            "vorn: needs a running engine to reach the tool registry (no code execution runtime on "
            "this "
            "path).");
    return finish(runtime->run("luau", program, "/vorn"));
}

}  // namespace

// `words` must not be empty. The string alternative carries a usage message.
std::variant<ToolTarget, std::string> parse_tool_target(const std::vector<std::string>& words) {
    const std::string& first = words[0];
    // The first dot splits, the same rule V.leaves uses on registry names: `camera.lookAt` gives
    // toolbox `camera` and tool `lookAt`, and what follows goes to the tool. An empty half on
    // either side is refused.
    if (std::size_t dot = first.find('.'); dot != std::string::npos) {
        ToolTarget target{
            first.substr(0, dot), first.substr(dot + 1), {words.begin() + 1, words.end()}};
        if (target.toolbox.empty() || target.tool->empty())
            return "'" + first +
                   "' is not a tool identity — expected `<toolbox>.<tool>` (e.g. camera.lookAt).";
        return target;
    }
    if (starts_with(first, "-"))
        return "unknown option '" + first +
               "'. Usage: vorn [<toolbox> [<tool> [args]]], vorn -k <query>.";
    if (words.size() == 1) return ToolTarget{first, std::nullopt, {}};
    // An option directly after the toolbox leaves the tool unset, so `vorn camera --help` shows
    // the toolbox listing and not a tool named `--help`.
    if (starts_with(words[1], "-"))
        return ToolTarget{first, std::nullopt, {words.begin() + 1, words.end()}};
    return ToolTarget{first, words[1], {words.begin() + 2, words.end()}};
}

// Invalid JSON gives an empty optional, whereas a JSON null gives the text `nil`.
std::optional<std::string> json_text_to_luau(std::string_view json) {
    Json value = Json::parse(json, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return json_to_luau(value);
}

std::optional<std::string> json_to_text(std::string_view json, bool raw) {
    const Json value = Json::parse(json, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    // In raw mode a top-level string comes back without quotes or escapes. Strings nested in
    // arrays or objects keep theirs.
    if (raw && value.is_string()) return value.get<std::string>();
    std::string out;
    out.reserve(128);
    write_json_text(value, 0, out);
    return out;
}

// Bare scalars such as `12` count as documents too.
bool is_json_document(std::string_view text) {
    return Json::accept(text);
}

// Usage mistakes caught here return status 2 without running any Luau; mistakes that need the
// registry to detect are reported by the program itself.
ShellResult vorn_command(const std::vector<std::string>& words, const CodeRuntime* runtime) {
    if (words.empty() || is_help_word(words[0])) {
        ShellResult listing = run_tool_snippet(overview_snippet(), runtime);
        // The static help is added only once the live list has arrived, so without an engine the
        // caller gets the error alone.
        if (listing.exit_code != 0) return listing;
        listing.out = std::string(kHelp) + "\n" + listing.out;
        return listing;
    }
    if (words[0] == "-k" || words[0] == "--search") {
        std::string query;
        // The words are joined with single blanks, so the query needs no quotes. One made up of
        // blanks alone is refused.
        for (std::size_t i = 1; i < words.size(); ++i)
            query += (i > 1 ? " " : "") + words[i];
        if (trim(query).empty())
            return ShellResult::failure(
                "vorn -k: needs a query (e.g. `vorn -k camera`). Run `vorn` to browse toolboxes "
                "instead.",
                2);
        return run_tool_snippet(search_snippet(query), runtime);
    }
    auto parsed = parse_tool_target(words);
    if (auto* error = std::get_if<std::string>(&parsed)) return ShellResult::failure(*error, 2);
    const ToolTarget& target = std::get<ToolTarget>(parsed);
    // Words after a toolbox without a tool have no effect on the listing.
    if (!target.tool) return run_tool_snippet(toolbox_snippet(target.toolbox), runtime);
    // Help is tested before the arguments are parsed, so a malformed value on the same line can't
    // keep the help page from showing.
    if (std::any_of(target.rest.begin(), target.rest.end(),
                    [](const std::string& w) { return is_help_word(w); }))
        return run_tool_snippet(tool_help_snippet(target.toolbox, *target.tool), runtime);
    auto args = parse_tool_args(target.rest);
    if (auto* error = std::get_if<std::string>(&args))
        return ShellResult::failure("vorn " + target.toolbox + " " + *target.tool + ": " + *error +
                                        "\n\nRun `vorn " + target.toolbox + " " + *target.tool +
                                        " --help` for the argument list.",
                                    2);
    return run_tool_snippet(
        call_snippet(target.toolbox, *target.tool, std::get<ToolCallArgs>(args)), runtime);
}

}  // namespace vorn::shell

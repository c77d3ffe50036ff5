// From the plugin's conversation texts to one chat-completions request. The texts are checked
// in a fixed order and the first fault is the answer.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "vorn_http/http.hpp"
#include "vorn_llm/client.hpp"

namespace vorn::llm {

namespace {

using nlohmann::json;

using http::trim_white_space;

bool blank(std::string_view s) {
    return trim_white_space(s).empty();
}

// The environment is read only when the option is absent. A blank option such as " " is present,
// so it skips the environment and yields the fallback.
std::string resolve(const std::optional<std::string>& configured, const char* variable,
                    std::string_view fallback) {
    std::optional<std::string> value = configured;
    if (!value) {
        if (const char* env = std::getenv(variable)) {
            std::string text(env);
            // A variable that is not valid UTF-8 counts as unset, because the strict dump of the
            // request body would throw on it.
            if (http::to_valid_utf8(text) == text) value = std::move(text);
        }
    }
    if (!value || blank(*value)) return std::string(fallback);
    return *value;
}

// Values travel as the script side holds them: every number a 64-bit float.
void numbers_as_floats(json& value) {
    // True for signed and unsigned integers alike. 5 becomes 5.0 and is sent that way; beyond 2^53
    // a double cannot hold every integer, so 9007199254740993 turns into 9007199254740992.0.
    if (value.is_number_integer()) {
        value = value.get<double>();
    } else if (value.is_structured()) {
        for (auto& item : value)
            numbers_as_floats(item);
    }
}

// A member of another type, null included, is treated like a missing one.
std::optional<std::string> string_member(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::string parse_failure(const std::string& what) {
    // the parser's message without its "[json.exception.parse_error.101] " tag
    const auto tag_end = what.find("] ");
    return tag_end == std::string::npos ? what : what.substr(tag_end + 2);
}

}  // namespace

std::string normalise_base_url(std::string_view url) {
    url = trim_white_space(url);
    while (url.ends_with('/'))
        url.remove_suffix(1);
    if (url.ends_with("/v1")) url.remove_suffix(3);
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return std::string(url);
}

ResolvedSettings resolve_settings(const LlmProviderConfig& config) {
    // The key's fallback is empty, which build_chat_request turns into an error; the other two
    // have usable defaults.
    return {resolve(config.model, "OPENAI_MODEL", "qwen"),
            resolve(config.base_url, "OPENAI_BASE_URL", kDefaultBaseUrl),
            resolve(config.api_key, "OPENAI_API_KEY", "")};
}

Result<ChatRequest> build_chat_request(const LlmProviderConfig& config,
                                       const std::string& messages_json,
                                       const std::optional<std::string>& tools_json) {
    json messages;
    try {
        messages = json::parse(messages_json);
    } catch (const json::exception& e) {
        return make_error("messages_json parse error: " + parse_failure(e.what()));
    }
    if (!messages.is_array()) return make_error("messages_json must be a JSON array");
    std::optional<std::string> system;
    json sent = json::array();
    for (const auto& entry : messages) {
        // An entry that is no object gets the same message as one whose role is absent or not a
        // string.
        if (!entry.is_object()) return make_error("message entry missing 'role'");
        auto role = string_member(entry, "role");
        if (!role) return make_error("message entry missing 'role'");
        auto content = string_member(entry, "content");
        // System entries are kept out of the sent list. The first one with string content is
        // remembered, and later ones are ignored.
        if (*role == "system") {
            if (content && !system) system = content;
            continue;
        }
        json out = {{"role", *role}};
        // Content that is not a string, such as null or a list of parts, is left out, and the
        // message goes on without it.
        if (content) out["content"] = *content;
        if (auto id = string_member(entry, "tool_call_id")) out["tool_call_id"] = *id;
        if (auto calls = entry.find("tool_calls"); calls != entry.end() && calls->is_array()) {
            // The entry is const, so the numbers are converted in a copy.
            json copy = *calls;
            numbers_as_floats(copy);
            out["tool_calls"] = std::move(copy);
        }
        sent.push_back(std::move(out));
    }
    // The system text goes to the front wherever it stood in the conversation; a blank one is not
    // sent.
    if (system && !blank(*system))
        sent.insert(sent.begin(),
                    json{{"role", "system"}, {"content", std::string(trim_white_space(*system))}});

    json tools = json::array();
    if (tools_json && !blank(*tools_json)) {
        json list;
        try {
            list = json::parse(*tools_json);
        } catch (const json::exception& e) {
            return make_error("tools_json parse error: " + parse_failure(e.what()));
        }
        if (!list.is_array()) return make_error("tools_json must be a JSON array");
        for (const auto& element : list) {
            // A tool may come wrapped in a "function" member or flat. A null "function" counts as
            // absent, so the element itself is then the description.
            const json* spec = &element;
            if (element.is_object())
                if (auto f = element.find("function"); f != element.end() && !f->is_null())
                    spec = &*f;
            if (!spec->is_object()) return make_error("tool entry missing 'name'");
            auto name = string_member(*spec, "name");
            if (!name) return make_error("tool entry missing 'name'");
            json parameters = nullptr;
            // The presence of "parameters" decides, not its value: with "parameters" null,
            // "input_schema" is not looked at and the tool gets an empty object.
            if (auto p = spec->find("parameters"); p != spec->end())
                parameters = *p;
            else if (auto s = spec->find("input_schema"); s != spec->end())
                parameters = *s;
            // A missing name is an error, but a blank one only drops this tool.
            if (blank(*name)) continue;
            if (parameters.is_null()) parameters = json::object();
            numbers_as_floats(parameters);
            tools.push_back({{"type", "function"},
                             {"function",
                              {{"name", *name},
                               {"description", string_member(*spec, "description").value_or("")},
                               {"parameters", std::move(parameters)}}}});
        }
    }

    // The settings are checked last, so a malformed conversation is reported even when no key is
    // set.
    auto settings = resolve_settings(config);
    if (blank(settings.api_key))
        return make_error("LLM api_key is empty \u2014 set --llm-api-key or $OPENAI_API_KEY");
    if (blank(settings.model))
        return make_error("LLM model is empty \u2014 set --llm-model or $OPENAI_MODEL");
    json body = {{"model", settings.model}, {"messages", std::move(sent)}, {"stream", true}};
    // The member is left out when no tool remains, as for "[]" or a list holding only blank names.
    if (!tools.empty()) body["tools"] = std::move(tools);
    ChatRequest request;
    try {
        // dump throws on invalid UTF-8. Parsing has already refused it in both texts and resolve
        // in the environment, which leaves a model given on the command line.
        request.body = body.dump();
    } catch (const json::exception& e) {
        return make_error("Failed to encode request body: " + parse_failure(e.what()));
    }
    request.url = normalise_base_url(settings.base_url) + "/v1/chat/completions";
    request.api_key = std::move(settings.api_key);
    return request;
}

}  // namespace vorn::llm

#include "vorn_scripting/ffi_callbacks/execute_hints.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/cstr.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace vorn::scripting {

namespace {

struct ExecuteHint {
    std::string id;
    std::string hint;
    std::shared_ptr<const re2::RE2> match;
    std::shared_ptr<const re2::RE2> code_match;  // null when absent
};

struct HintState {
    std::mutex mutex;
    std::vector<ExecuteHint> hints;
};
HintState& hints() {
    static auto* state = new HintState();
    return *state;
}

std::vector<ExecuteHint> hints_snapshot() {
    auto& state = hints();
    std::lock_guard lock(state.mutex);
    return state.hints;
}

std::optional<std::string> present_text(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    std::optional<std::string> text;
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        if (length > 0) text = utf8_lossy(std::string_view(bytes, length));
    }
    lua_pop(L, 1);
    return text;
}

std::shared_ptr<const re2::RE2> compile(const std::string& pattern) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    return std::make_shared<const re2::RE2>(pattern, options);
}

int errorhints_register(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE)
        raise_lua_message(L, "errorhints.register(entry): entry must be a table");
    auto id = present_text(L, 1, "id");
    if (!id)
        raise_lua_message(L, "errorhints.register(entry): entry.id must be a non-empty string");
    auto match = present_text(L, 1, "match");
    if (!match)
        raise_lua_message(L, "errorhints.register(entry): entry.match must be a non-empty string");
    auto hint = present_text(L, 1, "hint");
    if (!hint)
        raise_lua_message(L, "errorhints.register(entry): entry.hint must be a non-empty string");
    ExecuteHint entry{*id, *hint, compile(*match), nullptr};
    if (!entry.match->ok())
        raise_lua_message(
            L, fmt::format("invalid match pattern for hint '{}': {}", *id, entry.match->error()));
    if (auto code_match = present_text(L, 1, "code_match")) {
        entry.code_match = compile(*code_match);
        if (!entry.code_match->ok())
            raise_lua_message(L, fmt::format("invalid code_match pattern for hint '{}': {}", *id,
                                             entry.code_match->error()));
    }
    auto& state = hints();
    std::lock_guard lock(state.mutex);
    for (auto& existing : state.hints) {
        if (existing.id == entry.id) {
            existing = std::move(entry);
            return 0;
        }
    }
    state.hints.push_back(std::move(entry));
    return 0;
}

}  // namespace

std::vector<ExecuteHintText> execute_hints_for_error(std::string_view message) {
    std::vector<ExecuteHintText> out;
    for (const auto& hint : hints_snapshot()) {
        if (re2::RE2::PartialMatch(re2::StringPiece(message.data(), message.size()), *hint.match))
            out.push_back(ExecuteHintText{hint.id, hint.hint});
    }
    return out;
}

std::vector<ExecuteCodeHint> execute_code_hints(std::string_view source) {
    std::vector<ExecuteCodeHint> out;
    const auto all = hints_snapshot();
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start <= source.size()) {
        auto end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = source.substr(start, end - start);
        ++line_number;
        for (const auto& hint : all) {
            if (hint.code_match &&
                re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()),
                                       *hint.code_match))
                out.push_back(ExecuteCodeHint{hint.id, hint.hint, line_number});
        }
        if (end == source.size()) break;
        start = end + 1;
    }
    return out;
}

std::vector<std::string> execute_hint_ids() {
    std::vector<std::string> out;
    for (const auto& hint : hints_snapshot())
        out.push_back(hint.id);
    return out;
}

void clear_execute_hints() {
    auto& state = hints();
    std::lock_guard lock(state.mutex);
    state.hints.clear();
}

std::vector<ApiFunctionBuilder> errorhints_functions() {
    std::vector<ApiFunctionBuilder> out;
    out.push_back(
        std::move(ApiFunctionBuilder("errorhints", "register")
                      .callback(errorhints_register)
                      .signature("errorhints.register({ id, match, code_match?, hint })")
                      .description("TRUSTED ONLY. Register (or update, by id) an execute()-context "
                                   "agent hint. `match` is a "
                                   "regular expression over runtime error messages: when an error "
                                   "raised by an agent execute() "
                                   "chunk matches, `hint` is appended to the enriched error as a "
                                   "\"hint:\" line. `code_match`, "
                                   "optional, is a regular expression over source lines that "
                                   "additionally surfaces the same text "
                                   "as a Hint-severity diagnostic named \"execute-hint-<id>\" in "
                                   "the execute precheck. A bad "
                                   "entry raises, so that it fails loudly at trusted-VM boot.")
                      .param("entry", "table",
                             "{ id: string, match: string, code_match: string?, hint: string }")
                      .internal()
                      .trusted_only()));
    return out;
}

}  // namespace vorn::scripting

#include "vorn_scripting/ffi_callbacks/execute_hints.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/cstr.hpp"

#include <luau/api.hpp>

#include <vorn_lsp/execute_hints.hpp>

#include <optional>

namespace vorn::scripting {

namespace {

std::optional<std::string> execute_hints_present_text(lua_State* L, int table, const char* key) {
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

int errorhints_register(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE)
        raise_lua_message(L, "errorhints.register(entry): entry must be a table");
    auto id = execute_hints_present_text(L, 1, "id");
    if (!id)
        raise_lua_message(L, "errorhints.register(entry): entry.id must be a non-empty string");
    auto match = execute_hints_present_text(L, 1, "match");
    if (!match)
        raise_lua_message(L, "errorhints.register(entry): entry.match must be a non-empty string");
    auto hint = execute_hints_present_text(L, 1, "hint");
    if (!hint)
        raise_lua_message(L, "errorhints.register(entry): entry.hint must be a non-empty string");
    const std::optional<std::string> code_match = execute_hints_present_text(L, 1, "code_match");
    const Result<void> stored = lsp::register_execute_hint(
        *id, *match, code_match ? std::optional<std::string_view>(*code_match) : std::nullopt,
        *hint);
    if (!stored) raise_lua_message(L, stored.error());
    return 0;
}

}  // namespace

std::string append_error_hints(std::string_view message) {
    return lsp::append_error_hints(message);
}

std::vector<ApiFunctionBuilder> errorhints_functions() {
    tables::BindingRows rows("errorhints");
    rows.fn("register", errorhints_register, "({ id, match, code_match?, hint })",
            "TRUSTED ONLY. Register (or update, by id) an execute()-context "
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
        .param("entry", "table", "{ id: string, match: string, code_match: string?, hint: string }")
        .internal()
        .trusted_only();
    return rows.take();
}

}  // namespace vorn::scripting

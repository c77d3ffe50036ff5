/*
 * Collects the API functions of one Luau namespace as builder rows, then registers them in a fresh
 * Lua table and publishes that table. Rows enter through fn or append, and publishing drains them
 * with take. The defaults apply to rows made by fn, while appended rows keep the settings they
 * came with.
 */
#include "vorn_scripting/binding_support.hpp"

#include <luau/api.hpp>

#include <iterator>

namespace vorn::scripting::tables {

BindingRows::BindingRows(std::string namespace_name, std::source_location where)
    : BindingRows(std::move(namespace_name), Defaults{}, where) {}
BindingRows::BindingRows(std::string namespace_name, Defaults defaults,
                         std::source_location where)
    : namespace_name_(std::move(namespace_name)), defaults_(defaults), where_(where) {}
BindingRows::BindingRows(BindingRows&&) noexcept = default;
BindingRows& BindingRows::operator=(BindingRows&&) noexcept = default;
BindingRows::~BindingRows() = default;

ApiFunctionBuilder& BindingRows::fn(const char* name, ApiCallback callback,
                                    std::string signature, std::string description) {
    // A signature that starts with '(' is completed here: for namespace "math" and name "clamp",
    // "(x: number)" becomes "math.clamp(x: number)", or "__math.clamp(x: number)" with
    // internal_signatures. Other text, even an empty one, stays as given.
    if (!signature.empty() && signature.front() == '(')
        signature.insert(
            0, (defaults_.internal_signatures ? "__" : "") + namespace_name_ + "." + name);
    ApiFunctionBuilder& row = rows_.emplace_back(namespace_name_, name, where_);
    row.callback(callback).signature(std::move(signature)).description(std::move(description));
    if (defaults_.internal) row.internal();
    if (defaults_.trusted_only) row.trusted_only();
    if (defaults_.own_argument_checks) row.own_argument_checks();
    return row;
}

void BindingRows::append(std::vector<ApiFunctionBuilder> rows) {
    for (auto& row : rows)
        rows_.push_back(std::move(row));
}

std::vector<ApiFunctionBuilder> BindingRows::take() {
    std::vector<ApiFunctionBuilder> out(std::make_move_iterator(rows_.begin()),
                                        std::make_move_iterator(rows_.end()));
    // The moved-from builders are still elements of rows_, so they are dropped here and a second
    // take returns an empty vector.
    rows_.clear();
    return out;
}

Result<void> publish_rows(lua_State* L, BindingRows rows, bool internal_form) {
    const std::string name = rows.namespace_name();
    return publish_rows(L, name, internal_form, rows.take());
}

Result<void> publish_rows(lua_State* L, const std::string& namespace_name, bool internal_form,
                          std::vector<ApiFunctionBuilder> rows) {
    lua_newtable(L);
    for (auto& row : rows) {
        if (auto done = row.register_in(L); !done) {
            // Drops the table pushed above before the error goes back; later rows are not
            // registered and the namespace is not published.
            lua_pop(L, 1);
            return done;
        }
    }
    return publish_namespace(L, namespace_name, internal_form);
}

}  // namespace vorn::scripting::tables

#pragma once
// Rows of the world module's version-control tables for the stand-in service, in its column
// order, all of world "w".

#include <cstdint>
#include <optional>

#include "service.hpp"

namespace vorn::live_session::test_rows {

using dbclient::standin::Row;
using dbclient::standin::Value;

inline Value text(const char* s) {
    return std::string(s);
}
inline Value none() {
    return std::monostate{};
}

inline Row commit(const char* id, std::optional<const char*> parent, const char* branch,
                  std::int64_t at) {
    return {text(id),
            text("w"),
            parent ? text(*parent) : none(),
            text(branch),
            none(),
            text("m"),
            dbclient::U256{},
            at,
            std::vector<std::uint64_t>{},
            false,
            none(),
            none()};
}

inline Row stage(std::uint64_t id, const dbclient::U256& owner, const char* name) {
    return {id,     text("w"),       text("main"),    owner,   text(name),
            none(), std::int64_t{0}, std::int64_t{0}, text("")};
}

}  // namespace vorn::live_session::test_rows

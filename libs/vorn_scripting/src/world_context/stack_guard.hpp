#pragma once
// Restores a Luau stack to its height at construction on every way out of a scope.
#include "luau/api.hpp"

namespace vorn::scripting {

class StackGuard {
  public:
    explicit StackGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
    ~StackGuard() { lua_settop(L_, top_); }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

  private:
    lua_State* L_;
    int top_;
};

}  // namespace vorn::scripting

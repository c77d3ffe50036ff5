#pragma once
// Embedding calls that each do the work of several stack-API calls, for bindings that run
// thousands of times a frame. Apart from api.hpp, which nearly every file includes.

#include "luau/api.hpp"

// Replaces each of the n keys on top of the stack with t[key], t being the value at idx: the
// same values, metamethod calls and errors as n lua_gettable calls in key order. Where t and
// the __index values it leads to are all tables, the chain is walked once for every key.
void lua_gettables(lua_State* L, int idx, int n);

// Pushes a copy of the table at idx (as lua_clonetable) in which every value raw-equal to the
// value at `from` is the value at `to`.
void lua_clonetablewith(lua_State* L, int idx, int from, int to);

// With r the table at `record`: when the global named by the string r[4] is raw-equal to r[1],
// pushes a copy of the table r[2] in which every value raw-equal to r[3] is the value at `to`
// (as lua_clonetablewith) and returns 1. Otherwise, and where reading the global would call a
// metamethod, pushes nothing and returns 0.
int lua_clonetablewhen(lua_State* L, int record, int to);

// As lua_clonetablewhen, with the record the table in the registry under the light userdata
// `key`, and only for a value at `to` that is a non-empty string without NUL bytes: one call for
// a binding that makes a copy per id. Pushes nothing and returns 0 where there is no such record
// or string, the record does not apply, or the stack has no free slot.
int lua_clonetablewhenkeyed(lua_State* L, void* key, int to);

// Pushes n values: for each key i (t[1..n] of the table at `keys`, at most 8), the value of that
// key in the environment of the nearest function at call levels 1..levels (as lua_getinfo
// counts them) where it has the type types[i], else nil. Each level reads only the keys still
// missing, in key order, with ordinary reads as lua_gettables makes them; the walk ends at the
// first level without a function, or once every key is found.
void lua_getenvfields(lua_State* L, int levels, int keys, int n, const int* types);

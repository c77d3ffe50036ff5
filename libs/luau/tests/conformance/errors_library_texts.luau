-- error texts name the operation, the missing method and keep assert's message as given
local cases = {
  { "add", function() local x; return x + 1 end },
  { "sub", function() return {} - 1 end },
  { "mul", function() return 2 * "x" end },
  { "div", function() return nil / nil end },
  { "mod", function() return true % 2 end },
  { "pow", function() return 2 ^ {} end },
  { "idiv", function() return {} // 1 end },
  { "unm", function() return -{} end },
  { "method of table", function() local t = {}; return t:missing(1) end },
  { "method of string", function() return ("s"):nope() end },
  { "method through __index", function() local o = setmetatable({}, { __index = {} }); return o:absent() end },
  { "field call", function() local t = {}; return t.missing() end },
  { "assert default", function() assert(false) end },
  { "assert message", function() assert(nil, "kept as is") end },
}
for _, c in cases do print(c[1], pcall(c[2])) end
local err = {}
local ok, e = pcall(assert, false, err)
print(ok, e == err)
print(select(2, pcall(assert, false, 42)), type(select(2, pcall(assert, false, 42))))

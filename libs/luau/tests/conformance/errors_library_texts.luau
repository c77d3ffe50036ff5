-- error texts name the operation and the missing method; assert's text message gets the caller's
-- position, any other message value stays that value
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
  { "assert message", function() assert(nil, "positioned") end },
  { "assert number", function() assert(false, 42) end },
}
for _, c in cases do print(c[1], pcall(c[2])) end
local err = {}
local ok, e = pcall(assert, false, err)
print(ok, e == err)
print(select(2, pcall(assert, false, 42)), type(select(2, pcall(assert, false, 42))))
local ok2, e2 = pcall(function() assert(false, err) end)
print(ok2, e2 == err)
print(pcall(function() assert(false, 7) end))
print(select(2, pcall(function() assert(false, 7) end)) == 7)

local function msg(f, ...) local ok, e = pcall(f, ...) return e end
print(msg(function() local t = nil; return t.field end))
print(msg(function() local t = nil; t.field = 1 end))
print(msg(function() return (nil)[1] end))
print(msg(function() local s = 5; return s.x end))
print(msg(function() local f; f() end))
print(msg(function() return 1 + {} end))
print(msg(function() return -{} end))
print(msg(function() return {} .. "x" end))
print(msg(function() return #5 end))
print(msg(function() return 1 < "x" end))
print(msg(function() return {} <= {} end))
print(msg(function() for i = "a", 2 do end end))
print(msg(function() for i = 1, {} do end end))
print(msg(function() for k in 5 do end end))
print(msg(function() error("plain") end))
print(msg(function() error("nolevel", 0) end))
print(msg(function() error() end))
print(msg(function() error(setmetatable({}, {__tostring = function() return "custom" end})) end) ~= nil)
print(msg(function() assert(false) end))
print(msg(function() assert(nil, "assert message") end))
print(msg(function() assert(false, 42) end))
print(msg(function() setmetatable(1, {}) end))
print(msg(function() ("x"):bad() end))
print(msg(function() string.rep() end))
print(msg(function() math.floor("a") end))
print(msg(function() local t = setmetatable({}, {__metatable = "locked"}); setmetatable(t, {}) end))
print(getmetatable(setmetatable({}, {__metatable = "locked"})))
print(getmetatable("abc").__index == string)
-- error values keep their type
local ok, e = pcall(error, 42)
print(ok, e, type(e))
ok, e = pcall(error, {code = 7})
print(ok, e.code)
-- nested pcall and error rethrow
print(pcall(function() local ok2, e2 = pcall(error, "inner"); error("outer:" .. e2, 0) end))
-- xpcall with traceback-style handler and extra args
print(xpcall(function(a, b) return a + b end, print, 2, 3))
print(xpcall(function() error("E") end, function(m) return "H(" .. m .. ")" end))
print(xpcall(function() error("E") end, function(m) error("again") end))
-- error inside __index function
local trap = setmetatable({}, {__index = function(t, k) error("no field " .. k) end})
print(pcall(function() return trap.zzz end))
-- tostring errors
print(pcall(tostring, setmetatable({}, {__tostring = function() return 1 end})))
-- runaway recursion inside a metamethod
local loop = setmetatable({}, {})
getmetatable(loop).__index = function(t, k) return t[k] end
print(pcall(function() return loop.x end))
-- __index loop of tables
local a1, a2 = {}, {}
setmetatable(a1, {__index = a2}); setmetatable(a2, {__index = a1})
print(pcall(function() return a1.x end))
-- compile errors via loadstring-like path are reported by the host; runtime reaches here
print(select("#", pcall(error)))
-- order errors name the operator and both types, the same types too
print(msg(function() return {} < {} end))
print(msg(function() return {} > {} end))
print(msg(function() return {} >= {} end))
print(msg(function() return "a" < 1 end))
print(msg(function() return nil <= true end))

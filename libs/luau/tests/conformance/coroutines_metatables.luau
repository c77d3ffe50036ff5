local co = coroutine.create(function(a, b)
  print("start", a, b)
  local c = coroutine.yield(a + b)
  print("got", c)
  local d, e = coroutine.yield(c * 2)
  print("got2", d, e)
  return "done", 99
end)
print(coroutine.resume(co, 1, 2))
print(coroutine.status(co))
print(coroutine.resume(co, 10))
print(coroutine.resume(co, "x", "y"))
print(coroutine.status(co), coroutine.resume(co))
-- wrap + generators
local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)
print(gen(), gen(), gen())
-- yield across pcall
local co2 = coroutine.create(function()
  local ok, v = pcall(function()
    local r = coroutine.yield("in pcall")
    error("after yield: " .. r)
  end)
  coroutine.yield(ok, v)
  return "end"
end)
print(coroutine.resume(co2))
print(coroutine.resume(co2, "R"))
print(coroutine.resume(co2))
-- error inside coroutine
local co3 = coroutine.create(function() error("oops") end)
print(coroutine.resume(co3))
print(coroutine.status(co3))
-- isyieldable / running
print(coroutine.isyieldable())
print(coroutine.wrap(function() return coroutine.isyieldable() end)())
-- yield in iterator via wrap
local function range(n) return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end) end
local s = 0
for i in range(100) do s += i end
print(s)
-- close
local co4 = coroutine.create(function() coroutine.yield() end)
coroutine.resume(co4)
print(coroutine.close(co4), coroutine.status(co4))
-- deep recursion
local function rec(n) return rec(n + 1) + 1 end
local ok, err = pcall(rec, 1)
print(ok, err)
-- gc
local t = {}
for i = 1, 100000 do t[i] = {i} end
t = nil
collectgarbage()
print(collectgarbage("count") < 4000)
-- weak tables
local weak = setmetatable({}, {__mode = "k"})
weak[{}] = 1
local keep = {}
weak[keep] = 2
collectgarbage()
local n = 0
for k, v in pairs(weak) do n += 1 end
print("weak", n)
-- string.rep limit
print(pcall(string.rep, "x", 1e10))
-- pattern nesting past the matcher's depth (the API tests reach the slow step budget once)
print(pcall(string.find, string.rep("a", 300), string.rep("a?", 300) .. "b"))
-- __index chains
local base = {foo = "basefoo"}
local mid = setmetatable({}, {__index = base})
local top = setmetatable({}, {__index = mid})
print(top.foo)
local proxy = setmetatable({}, {__index = function(t, k) return k .. "!" end, __newindex = function(t, k, v) rawset(t, k, v * 2) end})
proxy.y = 21
print(proxy.x, proxy.y)
-- readonly
local ro = table.freeze({1, 2})
print(pcall(function() ro[1] = 5 end))
print(table.isfrozen(ro))
-- __iter
local iterable = setmetatable({}, {__iter = function(t) local i = 0 return function() i += 1 if i <= 3 then return i, i * 10 end end end})
for k, v in iterable do print("iter", k, v) end
-- __concat, __unm
local C = setmetatable({}, {__concat = function(a, b) return "cat" end, __unm = function() return "neg" end})
print(C .. "x", "x" .. C, -C)
-- typeof / __type
print(typeof(1), typeof("s"), typeof({}), typeof(print), typeof(vector.create(1,2,3)), typeof(buffer.create(1)))
-- vector
local v = vector.create(1, 2, 3)
print(v, v + v, v * 2, v.x, v.Y, vector.magnitude(vector.create(3, 4, 0)), vector.dot(v, v))

-- setmetatable as class constructors call it, and every case its quick path must hand back:
-- a protected metatable, a frozen table, wrong types, extra arguments, removal, a replacement
local Base = {}
Base.__index = Base
function Base.new(v) return setmetatable({v = v}, Base) end
function Base:get() return self.v end
local objs = {}
for i = 1, 3 do objs[i] = Base.new(i * 10) end
print(objs[1]:get() + objs[2]:get() + objs[3]:get(), getmetatable(objs[1]) == Base)
local plain = setmetatable({}, nil)
print(getmetatable(plain), setmetatable(objs[1], nil) == objs[1], getmetatable(objs[1]))
print(setmetatable({}, Base, "extra") ~= nil)
local guarded = setmetatable({}, {__metatable = "locked"})
print(pcall(function() return setmetatable(guarded, {}) end))
print(pcall(function() return setmetatable(table.freeze({}), {}) end))
print(pcall(function() return setmetatable(1, {}) end))
print(pcall(function() return setmetatable({}, 1) end))
print(pcall(function() return setmetatable({}) end))
local realset = setmetatable
setmetatable = function(t, mt) return "replaced" end
print(setmetatable({}, {}))
setmetatable = realset

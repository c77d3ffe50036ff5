-- Field reads, writes, globals and method calls by constant name keep a guess of where they last
-- found the key; every way the guess can go stale must still give the right value.

-- one instruction over tables of different shapes, and a table growing under it
local function getx(t) return t.x end
local shapes = {{x = 1}, {a = 1, b = 2, x = 2}, {x = 3, y = 4, z = 5, w = 6}, setmetatable({}, {__index = {x = 4}}), {}}
local out = {}
for round = 1, 2 do
  for _, t in shapes do table.insert(out, tostring(getx(t))) end
end
print(table.concat(out, " "))
local grow = {x = "first"}
for i = 1, 40 do
  grow["k" .. i] = i
  if getx(grow) ~= "first" then print("lost x after", i) end
end
print(getx(grow), grow.k40)

-- a removed field falls back to __index, and a write after removal goes through __newindex
local seen = {}
local obj = setmetatable({x = "own"}, {__index = function(_, k) return "index:" .. k end,
  __newindex = function(t, k, v) table.insert(seen, k .. "=" .. tostring(v)) end})
print(getx(obj))
obj.x = nil
print(getx(obj))
local function setx(t, v) t.x = v end
setx(obj, 5)
print(table.concat(seen, ","), rawget(obj, "x"))

-- writes through the same instruction to a frozen table are refused even after a hit
local ft = {x = 1}
setx(ft, 2)
table.freeze(ft)
print(pcall(setx, ft, 3))
print(ft.x)

-- a global redefined, removed and restored
g_value = 1
local function readg() return g_value end
print(readg())
g_value = nil
print(readg())
for i = 1, 50 do _G["filler" .. i] = i end
g_value = 3
print(readg())

-- methods: the class table grows, a method is replaced, an instance shadows it
local Class = {}
Class.__index = Class
function Class:name() return "class" end
local inst = setmetatable({}, Class)
local function call(o) return o:name() end
print(call(inst))
for i = 1, 40 do Class["m" .. i] = function() return i end end
print(call(inst), inst:m40())
function Class:name() return "replaced" end
print(call(inst))
inst.name = function() return "own" end
print(call(inst))
Class.name = nil
print(pcall(call, setmetatable({}, Class)))

-- tables with hundreds and thousands of hash slots: guesses past the first 256 slots, the same
-- instruction moving between a large and a small table, and a large table rehashed under it
local function big(n, key, v)
  local t = {}
  for i = 1, n do t["f" .. i] = i end
  t[key] = v
  return t
end
local bigs = {big(300, "x", "b300"), big(5000, "x", "b5000"), {x = "small"}, big(70000, "x", "b70000")}
local got = {}
for round = 1, 3 do
  for _, t in bigs do table.insert(got, getx(t)) end
end
print(table.concat(got, " "))
local fields = big(2000, "x", 0)
local function readf(t, i) return t["f" .. i] end
local function bump(t) t.x = t.x + 1 end
local sum = 0
for i = 1, 2000 do
  bump(fields)
  sum = sum + readf(fields, i)
  if i == 1000 then for j = 2001, 5000 do fields["f" .. j] = j end end
end
print(fields.x, sum, fields.f5000)
local BigClass = {}
BigClass.__index = BigClass
for i = 1, 600 do BigClass["m" .. i] = function() return i end end
function BigClass:name() return "big" end
local binst = setmetatable({}, BigClass)
print(call(binst), call(binst), binst:m600(), binst:m1())

-- methods found further up a chain of classes: one call site over objects whose method sits at
-- different depths, an override added to a middle class, a function __index and a nil method
-- partway up, and a chain that loops
local Animal = {}
Animal.__index = Animal
function Animal:speak() return "animal " .. self.tag end
function Animal:kind() return "animal" end
local Dog = setmetatable({}, Animal)
Dog.__index = Dog
local Puppy = setmetatable({}, Dog)
Puppy.__index = Puppy
local function speak(o) return o:speak() .. "/" .. o:kind() end
local zoo = {setmetatable({tag = "a"}, Animal), setmetatable({tag = "d"}, Dog), setmetatable({tag = "p"}, Puppy)}
local said = {}
for round = 1, 2 do
  for _, o in zoo do table.insert(said, speak(o)) end
  function Dog:kind() return "dog" end
end
print(table.concat(said, " "))
local Lazy = setmetatable({}, {__index = function(_, k) return function(self) return "lazy " .. k end end})
Lazy.__index = Lazy
local Eager = setmetatable({}, Lazy)
Eager.__index = Eager
local e = setmetatable({}, Eager)
print(e:anything(), e:other())
local Bare = setmetatable({}, {__index = {}})
Bare.__index = Bare
print(pcall(function() return setmetatable({}, Bare):missing() end))
local loopA, loopB = {}, {}
setmetatable(loopA, {__index = loopB})
setmetatable(loopB, {__index = loopA})
print(pcall(function() return loopA:nothing() end))

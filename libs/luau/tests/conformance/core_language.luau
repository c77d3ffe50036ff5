-- closures & upvalues
local function counter()
  local c = 0
  return function() c += 1; return c end
end
local a = counter()
a(); a()
print("counter", a())
local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
print(fs[1](), fs[2](), fs[3]())
-- varargs
local function va(...) return select('#', ...), ... end
print(va(1, nil, 3))
local function sum(...) local s = 0 for _, v in ipairs({...}) do s += v end return s end
print(sum(1,2,3,4))
-- strings
print(("hello"):upper(), #"abc", "a" .. 1 .. 2.5)
print(string.format("%d %5.2f %s %q %x", 42, 3.14159, "hi", "a\nb", 255))
print(string.find("hello world", "o w"), string.match("key=val", "(%w+)=(%w+)"))
print(string.gsub("hello world", "o", "0"))
print(string.rep("ab", 3, "-"))
for w in string.gmatch("one two three", "%a+") do io = w end
print(io)
-- tables
local t = {}
for i = 1, 10 do t[i] = i * i end
print(#t, t[10], table.concat(t, ","))
table.insert(t, 1, 0)
print(t[1], t[2], #t)
print(table.remove(t), #t)
table.sort(t, function(x, y) return x > y end)
print(t[1], t[#t])
local keys = {}
for k, v in pairs({a=1, b=2, c=3}) do keys[#keys+1] = k end
table.sort(keys)
print(table.concat(keys, " "))
-- metatables
local V = {}
V.__index = V
V.__add = function(x, y) return setmetatable({x = x.x + y.x}, V) end
V.__tostring = function(v) return "V(" .. v.x .. ")" end
V.__eq = function(a, b) return a.x == b.x end
V.__lt = function(a, b) return a.x < b.x end
V.__call = function(self, n) return self.x * n end
V.__len = function() return 99 end
function V.new(x) return setmetatable({x = x}, V) end
function V:get() return self.x end
local v1, v2 = V.new(1), V.new(2)
print(tostring(v1 + v2), v1 == V.new(1), v1 < v2, v1(10), #v1, v2:get())
-- numbers
print(0.1, 1/3, 1e-5, 1e15, 2^63, 1e-7, 1e100, 1/0, -1/0, 100, -0.5, 123456789012)
print(7 // 2, 7 % 3, -7 % 3, 2^10, 10 / 4)
print(0x10, 0b101, 1_000_000, tonumber("0x1F"), tonumber("z", 36), tonumber("  12  "), tonumber("abc"))
-- if expressions and interpolation
local x = 5
print(if x > 3 then "big" else "small", `x = {x}, double = {x * 2}`)
-- continue
local out = {}
for i = 1, 10 do
  if i % 2 == 0 then continue end
  out[#out + 1] = i
end
print(table.concat(out, ","))
-- generalized iteration
local s = 0
for k, v in {10, 20, 30} do s += v end
print(s)
-- while/repeat
local n = 0
repeat n += 1 until n >= 5
while n < 10 do n += 2 end
print(n)
-- type annotations
local function typed(a: number, b: string?): (number, string)
  return a, b or "none"
end
type Foo = { x: number, y: {string} }
export type Bar<T> = (T) -> T
print(typed(1))
local casted = (5 :: any) :: number
print(casted)
-- pcall/error
print(pcall(error, "msg"))
print(select(2, pcall(error, {code = 1})).code)
print(select(2, pcall(function() local z = nil; return z.x end)))
print(select(2, pcall(function() return 1 + nil end)))
print(select(2, pcall(function() return {} < {} end)))
print(select(2, pcall(function() undefinedfn() end)))
print(xpcall(function() error("boom") end, function(m) return "handled: " .. m end))
print(select(2, pcall(error)))
print(select(2, pcall(error, "lvl2", 2)))

-- floor division and modulo around the edges of the floor: signs, zeros, exact and inexact
-- quotients, magnitudes near 2^52 and beyond, infinities and NaN
local fdvals = {7, -7, 7.5, -7.5, 0, -0, 0.25, -0.25, 1e300, 1/0, -1/0, 0/0, 2^52 + 0.5, -4503599627370495.5, 9.2e18, -9.2e18}
local fddivs = {3, -3, 0.5, -0.5, 1/0, 0}
for _, a in fdvals do
  local row = {}
  for _, b in fddivs do table.insert(row, tostring(a // b) .. "|" .. tostring(a % b)) end
  -- constant divisors take their own instructions
  table.insert(row, tostring(a // 3) .. "|" .. tostring(a % 3) .. "|" .. tostring(a // -0.5) .. "|" .. tostring(a % -0.5))
  print(table.concat(row, " "))
end

-- library functions kept in locals and upvalues, as hot code does, give what the library gives
local sqrt, abs, floor, ty = math.sqrt, math.abs, math.floor, type
local function viaLocals(x) return sqrt(x) + abs(-x) + floor(x), ty(x) end
print(viaLocals(16), viaLocals(2.5))
print(pcall(floor, "x"))
print(floor("3.7"), ty(nil), ty(viaLocals))

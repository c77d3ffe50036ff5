-- multiple assignment reads every target's table and key before it assigns any target
local a = {}
local old = a
a[1], a = 43, -1
print(old[1], a)

local t = {}
local i = 1
i, t[i] = i + 1, 20
print(i, t[1], t[2])

local k = "x"
local box = {}
box[k], k = "first", "y"
print(box.x, box.y, k)

local u = {}
local first, other = u, {}
local function f() return u end
f().v, u = 1, other
print(first.v, other.v, u == other)

-- a unary operator whose operand is the local it assigns reads the old value first
print((function() local a = true a = not a return a end)(), (function() local a = false a = not a return a end)())
print((function() local n = 5 n = -n return n end)(), (function() local s = "abc" s = #s return s end)())
local flips = {}
do local b = true for i = 1, 4 do b = not b flips[i] = tostring(b) end end
print(table.concat(flips, " "))

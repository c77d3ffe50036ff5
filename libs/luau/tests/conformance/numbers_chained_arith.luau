-- arithmetic that reads the result of the instruction before it; the register may have been
-- rewritten in between by anything else, and must then be read as it is now
local function show(...) print(...) end
local n, m = 2, 40
do -- rewritten by a concatenation, a move, a table read, a call
  local a = n + 1
  a = a .. "5"
  show("concat then arith", a * 2)
  local b = n + 1
  b = m
  show("move then arith", b * 2)
  local t = {7.5}
  local c = n * 3
  c = t[1]
  show("table read then arith", c - 1)
  local d = n + 1
  d = tostring(d)
  show("call then arith", d + 0, type(d))
end
do -- rewritten through an upvalue that still points at the register
  local a = n + 1
  local function set() a = 100 end
  set()
  show("upvalue write then arith", a + 1)
end
do -- same bits, other type
  show("boolean after zero", pcall(function() local a = n - 2; a = false; return a + 1 end))
  show("nil after zero", pcall(function() local q = n - 2; q = nil; return q * 2 end))
end
do -- NaN, signed zeros, infinities through chains
  local a = 0 / 0
  local b = a + 1
  show("nan chain", b ~= b, a == a, b < 1, b >= 1)
  local negz = -n * 0
  show("negative zero", 1 / negz, 1 / (negz + 0), 1 / (negz * -1))
  local big = 2 ^ 1023
  local inf = big * 4
  show("overflow", inf, inf - inf ~= inf - inf, -inf < inf)
  local limit = 2 ^ 53
  show("integer edge", limit + 1 == limit, limit - 1 < limit, (limit + 2) % 2)
end
do -- metamethods in the middle of a chain
  local mt = {}
  mt.__add = function(x, y) return (type(x) == "table" and x.v or x) + (type(y) == "table" and y.v or y) + 1000 end
  mt.__lt = function(x, y) return x.v < y.v end
  local v = setmetatable({v = 5}, mt)
  local a = v + 1
  local b = a + 1
  local c = 1 + v
  show("metamethod chain", a, b, c, setmetatable({v = 1}, mt) < v)
end
do -- comparisons of fresh results, against registers and constants
  local out = {}
  for i = 1, 6 do
    local d = i - 3.5
    local e = d * 2
    if d < 0 then out[#out + 1] = "n" elseif e <= 1 then out[#out + 1] = "s" else out[#out + 1] = "p" end
    if e > d then out[#out + 1] = ">" end
  end
  show("compare fresh", table.concat(out))
  show("compare errors", pcall(function() local x = n + 1; return x < "3" end))
end
do -- keys computed just before the index
  local t = {10, 20, 30, [0] = "zero", [1.5] = "half"}
  local i = n - 1
  show("computed keys", t[i + 1], t[i - 1], t[n - 2], t[-n + 2], t[i * 1.5], t[i + 10])
  local nan = n * (0 / 0)
  show("nan key read", t[nan])
  show("nan key write", pcall(function() t[n * (0 / 0)] = 1 end))
  t[i + 3] = 40
  t[(n - 2) * -1] = "still zero"
  show("computed stores", #t, t[4], t[0])
  local s = "abc"
  show("string index", pcall(function() return s[n + 1] end))
end
-- remainders: whole numbers within 32 bits take a shorter path than fractions, huge values,
-- infinities and NaN; both give the floored remainder with the divisor's sign
local dividends = { 17, -17, 0, -0.0, 7.5, -7.5, 2^31 - 1, -2^31, 2^31, 2^53, 1e300, 1/0, -1/0, 0/0 }
for _, a in dividends do
  local b5, b7 = 5, -7
  print(a, a % 5, a % b5, a % b7, a % 2.5, a % 1, a % 2147483647, a % (2^31))
end
for _, b in { 3, -3, 0, 0.5, 1/0, -1/0 } do print(b, 10 % b, -10 % b) end

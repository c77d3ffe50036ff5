local function makeCounter()
  local n = 0
  return function(k) n = n + k; return n end
end
local total = 0
for i = 1, 300000 do
  local c = makeCounter()
  c(1); c(2)
  total = total + c(i)
end
local function map(t, f) local r = {} for i = 1, #t do r[i] = f(t[i]) end return r end
local base = {}
for i = 1, 100 do base[i] = i end
for r = 1, 20000 do
  local offset = r
  local m = map(base, function(x) return x + offset end)
  total = total + m[100]
end
print(total)

-- closures made in a loop, composed and handed to map and reduce; the closures read upvalues
local function compose(f, g) return function(x) return f(g(x)) end end
local function map(t, f) local r = {} for i = 1, #t do r[i] = f(t[i]) end return r end
local function reduce(t, f, acc) for i = 1, #t do acc = f(acc, t[i]) end return acc end
local data = {}
for i = 1, 48 do data[i] = i end
local total = 0
for round = 1, 60000 do
  local k = round % 13
  local scale = 2
  local step = compose(function(x) return x + k end, function(x) return x * scale end)
  local m = map(data, step)
  total = total + reduce(m, function(a, b) return a + b - k end, 0)
end
local adders = {}
for i = 1, 200 do adders[i] = function(x) return x + i end end
for r = 1, 5000 do
  local s = 0
  for i = 1, #adders do s = adders[i](s) end
  total = total + s
end
print(total)

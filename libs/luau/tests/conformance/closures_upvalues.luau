-- closures capture by value when never reassigned, by reference otherwise
local function counter()
  local c = 0
  return function() c += 1; return c end, function() return c end
end
local inc, get = counter()
inc(); inc()
print(get())
local fns = {}
for i = 1, 3 do
  local j = i * 10
  fns[i] = function() return i, j end
end
print(fns[1]()); print(fns[3]())
-- loop variable captured while the body reassigns another local
local acc = {}
for i = 1, 3 do
  local x = i
  acc[i] = function() x = x + 100; return x end
end
print(acc[1](), acc[1](), acc[2]())
-- while loop with captured, reassigned local and break
local hold = {}
local k = 0
while true do
  k += 1
  local v = k
  hold[k] = function() v = v * 2; return v end
  if k == 3 then break end
end
print(hold[1](), hold[2](), hold[3](), hold[3]())
-- repeat-until sees locals of its body
local n = 0
repeat local done = n >= 3; n += 1 until done
print(n)
-- recursive local function and mutual recursion through upvalues
local function fact(m) if m <= 1 then return 1 end return m * fact(m - 1) end
print(fact(10))
local isEven, isOdd
function isEven(m) if m == 0 then return true end return isOdd(m - 1) end
function isOdd(m) if m == 0 then return false end return isEven(m - 1) end
print(isEven(10), isOdd(7))
-- nested closures three deep
local function outer()
  local a = 1
  return function()
    local b = 2
    return function() a += 1; return a + b end
  end
end
local f = outer()()
print(f(), f())
-- varargs in closures
local function bind(fn, ...)
  local args = table.pack(...)
  return function(...) return fn(table.unpack(args, 1, args.n), ...) end
end
print(bind(function(...) return select("#", ...), ... end, 1, nil, 3)(4))
-- closures made with the same captures may be one function value, yet each sees its own
-- variables
local same = {}
for i = 1, 3 do local v = 10; same[i] = function() return v end end
print(same[1](), same[3]())
local each = {}
for i = 1, 3 do each[i] = function() return i end end
print(each[1](), each[2](), each[3]())
local total, adders = 0, {}
for i = 1, 3 do adders[i] = function(n) total += n; return total end end
print(adders[1](1), adders[2](10), adders[3](100))
local counters = {}
for i = 1, 2 do local c = 0; counters[i] = function() c += 1; return c end end
print(counters[1](), counters[1](), counters[2]())

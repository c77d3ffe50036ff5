-- protected calls nest thousands of levels deep; only running out of native stack stops them,
-- with an error the script can catch
local function nest(n)
  if n == 0 then return 0 end
  local ok, v = pcall(nest, n - 1)
  if not ok then error(v, 0) end
  return v + 1
end
print(pcall(nest, 3000))
local function xnest(n)
  if n == 0 then return 0 end
  local ok, v = xpcall(xnest, function(m) return "handled: " .. m end, n - 1)
  if not ok then error(v, 0) end
  return v + 1
end
print(pcall(xnest, 3000))
-- runaway nesting: the deepest pcall reports the overflow, far below the old 200 levels
local deepest = 0
local function runaway(n)
  deepest = n
  local ok, e = pcall(runaway, n + 1)
  if not ok then error(e, 0) end
end
print(pcall(runaway, 1))
print(deepest > 10000)
-- ten thousand protected levels, whatever the native stack of the host (they take none of it)
print(pcall(nest, 10000))
print(pcall(xnest, 10000))
-- a pcall's function yields through every level and resumes
local co = coroutine.wrap(function(n)
  local function deep(k)
    if k == 0 then return coroutine.yield("down") end
    local ok, v = pcall(deep, k - 1)
    return v
  end
  return deep(n)
end)
print(co(2000), co("up"))
-- the message handler of the overflowing xpcall still runs
local handled
local function xrunaway(n)
  local ok, e = xpcall(xrunaway, function(m) handled = m; return m end, n + 1)
  if not ok then error(e, 0) end
end
print(pcall(xrunaway, 1))
print(handled)
-- the state is whole afterwards: deep nesting works again
print(pcall(nest, 3000))
-- a message handler that itself runs out of stack ends the xpcall with the fixed message
local selfish = setmetatable({}, { __tostring = function(s) return tostring(s) end })
print(xpcall(function() error("first") end, function(m) return tostring(selfish) end))
print(xpcall(function() error(selfish) end, function(m) return "<" .. tostring(m) .. ">" end))
print(pcall(nest, 100))

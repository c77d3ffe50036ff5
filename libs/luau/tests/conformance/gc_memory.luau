-- the collector reclaims cycles, closures, coroutines and strings
-- (registers of the running function are scanned whole, so the garbage is made in a callee)
local before = collectgarbage("count")
local function churn()
for round = 1, 5 do
  local list = {}
  for i = 1, 20000 do
    local node = { id = i, name = "node" .. i }
    node.self = node
    list[i] = node
  end
  local fns = {}
  for i = 1, 2000 do fns[i] = function() return list[i] end end
  local cos = {}
  for i = 1, 200 do cos[i] = coroutine.create(function() coroutine.yield(i) end); coroutine.resume(cos[i]) end
end
end
churn()
-- registers just above the caller's frame are scanned conservatively: overwrite them
local function scrub() local a, b, c, d, e, f, g, h end
scrub()
collectgarbage()
local grown = collectgarbage("count") - before
print(grown < 512)
-- weak values and keys
local cache = setmetatable({}, { __mode = "v" })
cache.a = {}
cache.b = "strings stay"
local anchor = {}
cache.c = anchor
collectgarbage()
print(cache.a, cache.b, cache.c == anchor)
local wk = setmetatable({}, { __mode = "k" })
wk[{}] = "gone"
wk[anchor] = "kept"
collectgarbage()
local n = 0
for k, v in pairs(wk) do n += 1 end
print(n, wk[anchor])
-- collectgarbage options
print(type(collectgarbage("count")), collectgarbage("isrunning"))
collectgarbage("stop")
print(collectgarbage("isrunning"))
collectgarbage("restart")
print(collectgarbage("isrunning"), type(collectgarbage("step")))
print(gcinfo() > 0)
-- allocation-heavy string building
local parts = {}
for i = 1, 5000 do parts[#parts + 1] = tostring(i) end
local joined = table.concat(parts)
print(#joined)
local acc = ""
for i = 1, 300 do acc = acc .. "x" end
print(#acc)
-- newproxy
local p = newproxy(true)
getmetatable(p).__index = function(_, k) return k .. "?" end
print(typeof(p), p.hello, typeof(newproxy()))

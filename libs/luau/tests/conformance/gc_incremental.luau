-- the collector marks in steps between pieces of the program: objects stored into tables,
-- upvalues, metatables, environments and suspended coroutines while a cycle runs must survive
local function garbage(n)
  local t
  for i = 1, n do t = { i, tostring(i), {} } end
  return t
end

-- an old table keeps receiving new objects (array part, hash part, new keys)
local old = {}
for i = 1, 200 do old[i] = false end
for round = 1, 40 do
  for i = 1, 200 do
    old[i] = { round = round, text = "v" .. i .. "_" .. round }
    old["k" .. i] = { i }
  end
  garbage(300)
end
local ok = true
for i = 1, 200 do
  if old[i].round ~= 40 or old[i].text ~= "v" .. i .. "_40" or old["k" .. i][1] ~= i then ok = false end
end
print("tables", ok)

-- constructors whose elements are computed while the collector runs
local lists = {}
for i = 1, 2000 do
  lists[i] = { garbage(5), { i }, tostring(i), garbage(5) }
end
ok = true
for i = 1, 2000 do
  if lists[i][2][1] ~= i or lists[i][3] ~= tostring(i) then ok = false end
end
print("constructors", ok)

-- upvalues shared by closures and reassigned
local function counterPair()
  local value = { n = 0 }
  return function() value = { n = value.n + 1, pad = garbage(3) } end, function() return value.n end
end
local incs, gets = {}, {}
for i = 1, 100 do incs[i], gets[i] = counterPair() end
for round = 1, 50 do
  for i = 1, 100 do incs[i]() end
end
ok = true
for i = 1, 100 do if gets[i]() ~= 50 then ok = false end end
print("upvalues", ok)

-- metatables and environments replaced on old objects
local objects = {}
for i = 1, 300 do objects[i] = setmetatable({}, {}) end
for round = 1, 20 do
  for i = 1, 300 do
    setmetatable(objects[i], { __index = { id = i * round } })
  end
  garbage(200)
end
ok = true
for i = 1, 300 do if objects[i].id ~= i * 20 then ok = false end end
print("metatables", ok)

local function readX() return x end
for round = 1, 50 do
  setfenv(readX, { x = { round } })
  garbage(50)
end
print("environments", readX()[1])

-- suspended coroutines keep what their stacks hold
local cos = {}
for i = 1, 200 do
  cos[i] = coroutine.create(function()
    local mine = { i }
    for step = 1, 10 do
      mine = { mine[1] + 1, garbage(10) }
      coroutine.yield()
    end
    return mine[1]
  end)
end
local results = {}
for step = 1, 11 do
  for i = 1, 200 do
    local _, r = coroutine.resume(cos[i])
    if r then results[i] = r end
  end
end
ok = true
for i = 1, 200 do if results[i] ~= i + 10 then ok = false end end
print("coroutines", ok)

-- weak tables during a cycle: strong references keep entries, the rest may go
local weak = setmetatable({}, { __mode = "v" })
local strong = {}
for i = 1, 500 do
  local v = { i }
  weak[i] = v
  if i % 2 == 0 then strong[i] = v end
  garbage(5)
end
collectgarbage()
local kept, wrong = 0, 0
for i = 1, 500 do
  if weak[i] then
    kept += 1
    if weak[i][1] ~= i then wrong += 1 end
  end
end
print("weak", kept >= 250, wrong)

-- table library on old tables
local big = {}
for i = 1, 3000 do big[i] = { key = (i * 7919) % 3001 } end
garbage(2000)
table.sort(big, function(a, b) return a.key < b.key end)
table.insert(big, 1, { key = -1 })
table.move(big, 1, 100, 3001)
ok = big[1].key == -1
for i = 3, 3000 do if big[i].key < big[i - 1].key then ok = false end end
print("table library", ok, #big)

-- strings interned while a cycle runs stay equal to new copies
local names = {}
for i = 1, 2000 do names[i] = "name" .. i; garbage(2) end
ok = true
for i = 1, 2000 do if names[i] ~= "name" .. tostring(i) then ok = false end end
print("strings", ok)

collectgarbage()
print(collectgarbage("count") < 4096)

-- equal strings are one object however they were made: a table keyed by strings finds an entry
-- only if a string built again is the very string that was stored

-- runs of equal hashes, one length (so one hash) at a time while the table is still small: some
-- runs wrap around its end, and a removal near the end must leave entries after the wrap where
-- their own start finds them, the family's and other strings' alike
local ok = true
local short = {}
for i = 1, 300 do short["s" .. i] = i end
for len = 40, 1600, 40 do
  local function member(i)
    return "y" .. string.format("%03d", i) .. string.rep("y", len - 4)
  end
  local set = {}
  for i = 0, 199 do
    if (i * 7 + len) % 5 < 2 then set[member(i)] = i else local _ = member(i) end
  end
  collectgarbage()
  for i = 0, 199 do
    if ((i * 7 + len) % 5 < 2) ~= (set[member(i)] == i) then ok = false end
  end
  for i = 1, 300 do
    if short["s" .. i] ~= i then ok = false end
  end
end
print("runs of equal hashes", ok)

-- many strings: the table grows through many sizes, then shrinks after most die
local keep = {}
for i = 1, 60000 do
  local s = "key" .. i
  if i % 7 == 0 then keep[s] = i end
end
collectgarbage()
collectgarbage()
ok = true
local n = 0
for i = 7, 60000, 7 do
  n = n + 1
  if keep["key" .. i] ~= i or keep[string.format("key%d", i)] ~= i then ok = false end
end
print("many", ok, n)
-- after the shrink new strings still meet the survivors
for i = 1, 60000 do
  local s = table.concat({ "key", tostring(i) })
  if (keep[s] ~= nil) ~= (i % 7 == 0) then ok = false end
end
print("after shrink", ok)

-- equal hashes: long strings of one length that differ only between the sampled bytes all hash
-- alike, so they share one run of slots; removing some must leave the rest reachable
local base = string.rep("x", 1000)
local function variant(i)
  return string.sub(base, 1, 1) .. string.format("%03d", i) .. string.sub(base, 5)
end
local held = {}
for i = 0, 599 do
  local s = variant(i)
  if i % 3 == 0 then held[s] = i end
end
collectgarbage()
ok = true
local count = 0
for i = 0, 599 do
  local v = held[variant(i)]
  if i % 3 == 0 then
    if v ~= i then ok = false end
    count = count + 1
  elseif v ~= nil then
    ok = false
  end
end
print("equal hashes", ok, count)
-- and new ones of the same family land beside them
for i = 600, 899 do held[variant(i)] = i end
collectgarbage()
for i = 600, 899 do
  if held[variant(i)] ~= i then ok = false end
end
print("equal hashes again", ok)

-- collection while interning: strings die and are built again while cycles run in small steps,
-- so some are found after marking declared them dead but before the sweep freed them
local live = {}
ok = true
for round = 1, 200 do
  for i = 1, 100 do
    local s = "tmp" .. (i * round % 257)
    if i % 10 == 0 then live[s] = round end
  end
  collectgarbage("step", 1)
  for s, r in pairs(live) do
    if live[s .. ""] ~= r or #s < 4 then ok = false end
  end
end
print("while collecting", ok)

-- strings are values: weak tables never drop them
local wk = setmetatable({}, { __mode = "k" })
local wv = setmetatable({}, { __mode = "v" })
for i = 1, 1000 do
  wk["weak" .. i] = i
  wv[i] = "value" .. i
end
collectgarbage()
collectgarbage()
local nk, nv = 0, 0
for k, v in pairs(wk) do
  if k == "weak" .. v then nk = nk + 1 end
end
for i, v in pairs(wv) do
  if #v == 5 + #tostring(i) and v == "value" .. i then nv = nv + 1 end
end
print("weak", nk, nv)

-- the empty string and strings with zero bytes are interned like the rest
local z = { [""] = "empty", ["a\0b"] = "zero", ["a\0c"] = "other" }
print(z[string.sub("abc", 2, 1)], z["a" .. "\0" .. "b"], z["a\0" .. "c"], z["a"])

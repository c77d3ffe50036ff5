local t = {10, 20, 30}
table.insert(t, 40)
table.insert(t, 1, 5)
print(#t, table.concat(t, " "))
print(table.remove(t, 1), table.remove(t), #t, table.concat(t, " "))
print(table.concat({}, ","), table.concat({1, 2, 3}, ", ", 2, 3))
print(pcall(table.concat, {1, {}, 3}))
local packed = table.pack(1, nil, 3)
print(packed.n, packed[1], packed[2], packed[3])
print(table.unpack({1, 2, 3}), table.unpack({1, 2, 3}, 2), table.unpack({1, 2, 3}, 2, 3))
print(select("#", table.unpack({}, 1, 3)))
local m = table.move({1, 2, 3, 4, 5}, 2, 4, 1)
print(table.concat(m, ","))
local dst = table.move({1, 2, 3}, 1, 3, 2, {})
print(dst[1], dst[2], dst[3], dst[4])
local c = table.create(3, "x")
print(#c, c[1], c[3])
print(table.find({"a", "b", "c"}, "b"), table.find({"a", "b"}, "z"), table.find({1, 2, 1}, 1, 2))
local cl = {1, 2, x = 3}
local copy = table.clone(cl)
copy[1] = 100
print(cl[1], copy[1], copy.x)
table.clear(cl)
print(#cl, cl.x, next(cl))
local frozen = table.freeze({a = 1})
print(table.isfrozen(frozen), table.isfrozen({}), pcall(rawset, frozen, "b", 2))
print(table.maxn({1, 2, [10] = 3, [2.5] = 4}))
-- sort
local nums = {5, 3, 8, 1, 9, 2, 7, 4, 6, 0}
table.sort(nums)
print(table.concat(nums, " "))
table.sort(nums, function(a, b) return a > b end)
print(table.concat(nums, " "))
local words = {"pear", "apple", "fig", "banana"}
table.sort(words)
print(table.concat(words, " "))
table.sort(words, function(a, b) return #a < #b end)
print(words[1], words[4])
local big = {}
for i = 1, 1000 do big[i] = (i * 7919) % 1000 end
table.sort(big)
local sorted = true
for i = 2, #big do if big[i - 1] > big[i] then sorted = false end end
print(sorted, big[1], big[1000])
print(pcall(table.sort, {3, 1, 2}, function(a, b) return true end))
print(pcall(table.sort, {1, "x"}))
-- length and holes
local h = {}
h[1] = 1; h[2] = 2; h[3] = 3
print(#h)
h[3] = nil
print(#h)
local arr = {}
for i = 1, 100 do arr[i] = i end
for i = 1, 100 do arr[i] = nil end
print(#arr, next(arr))
-- mixed keys and iteration order of the array part
local mixed = {1, 2, 3, a = "x"}
local ks = {}
for k in pairs(mixed) do ks[#ks + 1] = tostring(k) end
print(#ks, ks[1], ks[2], ks[3])
local count = 0
for i, v in ipairs({1, 2, nil, 4}) do count += 1 end
print(count)
-- keys of every kind
local keys = {}
keys[1.5] = "float"; keys[true] = "bool"; keys[keys] = "self"; keys[-0] = "zero"
print(keys[1.5], keys[true], keys[keys], keys[0])
print(pcall(function() keys[nil] = 1 end))
print(pcall(function() keys[0 / 0] = 1 end))
print(rawget(keys, 1.5), rawequal(keys, keys), rawlen({1, 2}), rawlen("abc"))
-- next after removing during traversal
local del = {a = 1, b = 2, c = 3, d = 4}
for k in pairs(del) do del[k] = nil end
print(next(del))
-- large table growth and shrink
local g = {}
for i = 1, 10000 do g["k" .. i] = i end
local sum = 0
for k, v in pairs(g) do sum += v end
print(sum)
for i = 1, 10000, 2 do g["k" .. i] = nil end
sum = 0
for k, v in pairs(g) do sum += v end
print(sum)
print(unpack({1, 2}))
-- an array part that empties and is rehashed away, then grows again: its block is freed once
do
  local t = {1, 2, 3, 4, 5, 6, 7, 8}
  for i = 1, 8 do t[i] = nil end
  for i = 1, 40 do t["k" .. i] = i end
  for i = 1, 6 do t[i] = i * 2 end
  local n = 0
  for _ in pairs(t) do n += 1 end
  print("emptied array", n, t[6], t.k40, #t)
  t = nil
  collectgarbage()
end

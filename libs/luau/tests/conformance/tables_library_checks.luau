-- table.sort with a comparator over many pseudo-random numbers
local t = {}
local seed = 1
for i = 1, 3000 do seed = (seed * 16807) % 2147483647; t[i] = seed % 1000 end
table.sort(t, function(a, b) return a > b end)
local ordered = true
for i = 2, #t do if t[i - 1] < t[i] then ordered = false end end
print("descending", ordered, #t)
table.sort(t)
ordered = true
for i = 2, #t do if t[i - 1] > t[i] then ordered = false end end
print("ascending", ordered)
print(pcall(table.sort, { 3, 2, 1 }, 5))
print(pcall(table.sort, { 3, 2, 1 }, "x"))
local many = {}
for i = 1, 100 do many[i] = i % 7 end
print(pcall(table.sort, many, function() return true end))
local shrinking = {}
for i = 1, 100 do shrinking[i] = 100 - i end
-- a comparator that changes the table is stopped, and never reads freed slots
print(pcall(table.sort, shrinking, function(a, b) table.clear(shrinking); return (a or 0) < (b or 0) end))
local rewritten = {}
for i = 1, 100 do rewritten[i] = i end
print(pcall(table.sort, rewritten, function(a, b) rewritten[50] = -a; return a > b end))
local grown = {}
for i = 1, 100 do grown[i] = 100 - i end
print(pcall(table.sort, grown, function(a, b) for k = 101, 400 do grown[k] = k end; return a < b end))

-- table.insert outside 1..#t+1 is a plain store
local ins = { 1, 2, 3 }
table.insert(ins, 10, "ten")
table.insert(ins, 0, "zero")
table.insert(ins, -5, "minus five")
print(#ins, ins[10], ins[0], ins[-5], ins[1], ins[4])
table.insert(ins, 2, "two")
print(ins[1], ins[2], ins[3], ins[4])

-- table.foreachi beside table.foreach
local visited = {}
print(table.foreachi({ "a", "b", "c" }, function(i, v) visited[#visited + 1] = i .. v end))
print(table.concat(visited, " "))
print(table.foreachi({ "a", "b", "c" }, function(i, v) if v == "b" then return "stop at " .. i end end))

-- table.move over a huge range moves only what exists, and overlapping moves read first
local sparse = { 1, 2, 3, [1000] = "k" }
table.move(sparse, 1, 2^31 - 2, 2)
print(sparse[1], sparse[2], sparse[3], sparse[4], sparse[1001], sparse[1000])
local dest = { [5] = "stale", [7] = "kept?" }
table.move({ [1] = "a", [3] = "c" }, 1, 2^30, 5, dest)
print(dest[5], dest[6], dest[7])
local shift = { 1, 2, 3, 4, 5 }
table.move(shift, 1, 4, 2)
print(table.concat(shift, ","))

-- a table with __call is the iterator of a generic for, not the table iterated
local calls = 0
local gen = setmetatable({ "not", "these" }, { __call = function(self, state, control)
  calls += 1
  control = (control or 0) + 1
  if control <= 3 then return control end
end })
local got = {}
for v in gen do got[#got + 1] = v end
print(table.concat(got, " "), calls)

-- table.find compares with __eq: an equal but distinct object finds the first reference
local pointEq = { __eq = function(a, b) return a.x == b.x end }
local point = setmetatable({ x = 1 }, pointEq)
local refs = table.create(8, point)
print(table.find(refs, setmetatable({ x = 1 }, pointEq)), table.find(refs, setmetatable({ x = 2 }, pointEq)), table.find(refs, { x = 1 }))
-- table.sort checks its arguments even when there is nothing to sort
for _, args in { {}, { "text" }, { {}, 42 }, { { 2, 1 }, "cmp" } } do
  print(pcall(table.sort, table.unpack(args, 1, 2)))
end

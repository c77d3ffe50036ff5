-- order metamethods: both operands need the same handler
local lt1 = function() return true end
local mt1 = { __lt = lt1, __le = lt1 }
local mt2 = { __lt = function() return true end, __le = function() return true end }
local shared = { __lt = lt1, __le = lt1 }
local cases = {
  { "same metatable", function() return setmetatable({}, mt1) < setmetatable({}, mt1) end },
  { "same handler", function() return setmetatable({}, mt1) <= setmetatable({}, shared) end },
  { "different handlers", function() return setmetatable({}, mt1) < setmetatable({}, mt2) end },
  { "left only", function() return setmetatable({}, mt1) < {} end },
  { "right only", function() return {} <= setmetatable({}, mt1) end },
  { "no handlers", function() return {} < {} end },
  { "mixed types", function() return {} < 1 end },
}
for _, c in cases do print(c[1], pcall(c[2])) end

-- __le falls back to not __lt with the operands swapped
local onlyLt = { __lt = function(a, b) return a.v < b.v end }
print(setmetatable({ v = 1 }, onlyLt) <= setmetatable({ v = 2 }, onlyLt))

-- __eq runs for an object compared with itself
local calls = 0
local nanlike = setmetatable({}, { __eq = function() calls += 1; return false end })
print(nanlike == nanlike, nanlike ~= nanlike, calls)
local plain = {}
print(plain == plain, rawequal(nanlike, nanlike))

-- __len must give a number
local lens = { 7, "x", nil, {} }
for i = 1, 4 do
  print(pcall(function() return #setmetatable({}, { __len = function() return lens[i] end }) end))
end
-- appends: a list grows by its next index, __newindex still sees each one, a frozen list refuses
local grow = {}
for i = 1, 100 do grow[i] = i * 2 end
print(#grow, grow[1], grow[64], grow[65], grow[100], grow[101])
local seen = {}
local proxy = setmetatable({}, { __newindex = function(t, k, v) seen[#seen + 1] = k; rawset(t, k, v) end })
for i = 1, 3 do proxy[i] = i end
print(table.concat(seen, ","), #proxy)
print(pcall(function() local f = table.freeze({ 1 }); local n = 2; f[n] = 2 end))
local mixed = { x = 1 }
for i = 1, 5 do mixed[i] = i end
print(#mixed, mixed.x, mixed[5])

-- numeric for loops: whole-number loops count in integers, everything else in floats; both must
-- visit exactly the values a float index would
local function visit(a, b, c, cap)
  local seen = {}
  cap = cap or 8
  if c == nil then
    for i = a, b do seen[#seen + 1] = tostring(i); if #seen >= cap then break end end
  else
    for i = a, b, c do seen[#seen + 1] = tostring(i); if #seen >= cap then break end end
  end
  return table.concat(seen, " ")
end
local cases = {
  {"up", 1, 3},
  {"down", 3, 1, -1},
  {"empty", 3, 1},
  {"single", 5, 5},
  {"odd step", 1, 8, 3},
  {"fractional limit", 1, 3.5},
  {"fractional limit down", 3, 0.5, -1},
  {"negative range", -3, -1},
  {"fractional start", 0.5, 3},
  {"fractional step", 0, 1, 0.25},
  {"zero step", 1, 1, 0},
  {"huge step", 1, 10, 2^40},
  {"step past int32", 0, 2^33, 2^31},
  {"limit inf", 1, math.huge},
  {"limit -inf down", 1, -math.huge, -1},
  {"limit nan", 1, 0/0},
  {"start nan", 0/0, 3},
  {"at 2^52", 2^52 - 2, 2^52},
  {"past 2^52", 2^52, 2^52 + 3},
  {"below -2^52", -2^52 - 2, -2^52},
  {"at 2^53 float stalls", 2^53 - 2, 2^53 + 4, 1, 5},
  {"string bounds", "2", "4"},
}
for _, c in cases do print(c[1], visit(c[2], c[3], c[4], c[5])) end
-- -0 as the start stays -0 on the first pass
for i = -0, 1 do print("signed zero", 1 / i) end
-- a body that assigns the loop variable works on its own copy
local trail = {}
for i = 1, 3 do i = i * 10; trail[#trail + 1] = i end
print("written", table.concat(trail, " "))
-- closures capture each pass's own value
local fs = {}
for i = 10, 30, 10 do fs[#fs + 1] = function() return i end end
print("captured", fs[1](), fs[2](), fs[3]())
-- nested loops and the index as a table key
local grid, total = {}, 0
for y = 1, 4 do for x = y, 4 do grid[#grid + 1] = x * y; total += x end end
print("nested", #grid, total, grid[#grid])
-- loops with many iterations end on the right value
local n = 0
for i = -2^52, -2^52 + 1000000, 7 do n = i end
print("long", n, n == -2^52 + 999999)
-- a failing bound still names what is wrong
print(pcall(function() for i = 1, {} do end end))
print(pcall(function() for i = 1, 2, "x" do end end))

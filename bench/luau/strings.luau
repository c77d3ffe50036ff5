local parts = {}
for i = 1, 300000 do parts[#parts + 1] = "item" .. i end
local s = table.concat(parts, ",")
local count = 0
for w in string.gmatch(s, "item(%d+)") do count = count + 1 end
local replaced, n = string.gsub(s, "item(%d)", "x%1")
local acc = ""
for i = 1, 20000 do acc = acc .. "ab" end
local up = 0
for i = 1, 200000 do
  local str = string.format("%d:%s", i, "v")
  up = up + #str:upper()
end
print(#s, count, n, #replaced, #acc, up)

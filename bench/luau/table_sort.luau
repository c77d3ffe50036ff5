local N = 300000
local seed = 42
local function rand() seed = (seed * 1103515245 + 12345) % 2147483648; return seed end
local a = {}
for i = 1, N do a[i] = rand() end
table.sort(a)
local ok = true
for i = 2, N do if a[i - 1] > a[i] then ok = false end end
local b = {}
for i = 1, N do b[i] = rand() end
table.sort(b, function(x, y) return x > y end)
local strs = {}
for i = 1, 100000 do strs[i] = tostring(rand()) end
table.sort(strs)
print(ok, b[1] >= b[N], #strs)

-- numbers print in plain notation for decimal exponents -6..20 with the shortest digits that read
-- back the same; "nan" and "inf" read as numbers
print(1e-06, 1.25e-06, 9.5e-06, 1e-07, 1e20, 1e21, 0.1 + 0.2, 123456.789e3)
print(tonumber("nan") ~= tonumber("nan"), tonumber("inf"), tonumber("-inf"), tonumber(" INF "), tonumber("infinity"), tonumber("nanx"))

-- string.format: %s takes strings (and numbers), width and precision apply at any length
local long = string.rep("x", 300)
print(pcall(string.format, "%s", true))
print(string.format("%s|%5s|%-5s|%.2s|%5.1s|", 12, "ab", "ab", "abc", "abc"))
print(#string.format("%.3s", long), #string.format("%99s", long), #string.format("%-99s|", long), #string.format("%99s", "a"))
print(string.format("%.3s", long))
-- integer formats refuse values that have no 64-bit integer form
for _, v in { 2^63, -2^63, 2^64, 1e300, 0/0, 1/0 } do
  print(v, pcall(string.format, "%d", v), pcall(string.format, "%x", v))
end
print(string.format("%d %x", -2^63, 2^63))

-- string.pack saturates out-of-range values into its overflow checks
for _, v in { 2^31, 1e300, -1e300, 0/0 } do
  print(pcall(string.pack, "i4", v), (pcall(string.pack, "i8", v)))
end

-- utf8 rejects the UTF-16 surrogates
print(utf8.len("\xED\xA0\x80"))
print(utf8.len("ab\xED\xBF\xBF"))
print(utf8.len("\xED\x9F\xBF"))
print(pcall(utf8.codepoint, "\xED\xA0\x80"))
print(pcall(function() for _ in utf8.codes("a\xED\xB0\x80") do end end))

-- os.date before the epoch
print(os.date("", -1), os.date("!%Y", 0))

-- bit32: fields past bit 31 are refused, shifts of 32 or more give 0, any shift count is defined
print(pcall(bit32.extract, 1, 30, 5))
print(pcall(bit32.replace, 1, 1, 32))
print(pcall(bit32.extract, 1, 2^31 - 1, 2^31 - 1))
print(bit32.lshift(1, 32), bit32.rshift(1, 33), bit32.arshift(-1, 40), bit32.lshift(1, -32))
print(bit32.rshift(5, -2^31), bit32.lshift(5, -2^31), bit32.arshift(5, -2^31), bit32.rrotate(5, -2^31), bit32.lrotate(5, -2^31))

-- table keys from doubles outside the int range, and math.noise without a lattice cell
local t = {}
for _, k in { 2^31, -2^31, -2^31 - 1, 2^53, 1e300, -1e300, 1/0 } do t[k] = k end
print(t[2^31], t[-2^31], t[-2^31 - 1], t[2^53], t[1e300], t[-1e300], t[1/0])
print(pcall(function() t[0/0] = 1 end))
print(math.noise(1/0), math.noise(0/0, 1), math.noise(-1/0, 1e300, -1e300))

-- vector keys: -0 and 0 components are the same key, NaN components are no key
local vt = {}
vt[vector.create(0, 0, 0)] = "origin"
print(vt[vector.create(-0, 0, 0)], vt[vector.create(0, -0, -0)])
print(pcall(function() vt[vector.create(0 / 0, 0, 0)] = 1 end))
print(pcall(rawset, vt, vector.create(0, 0, 0 / 0), 1))

-- extreme integer arguments stay defined
print(type(math.random(-2^31, 2^31 - 2)), pcall(math.random, -2^31, 2^31 - 1))
print(debug.traceback("deep level", 2^31 - 1))
print(os.time({ year = -2^31, month = -2^31, day = 1 }), os.time({ year = 1970, month = 1, day = 1, hour = 0 }))
print((pcall(string.format, "%c", 2^40)), #string.format("%5.1f", 1e300), #string.format("%.99f", -1e300))

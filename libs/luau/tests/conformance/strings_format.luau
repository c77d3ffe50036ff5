print(string.format("%d %i %5d %-5d| %05d", 42, -7, 3, 3, 42))
print(string.format("%x %X %o %#x", 255, 255, 8, 255))
print(string.format("%c%c%c", 76, 117, 97))
print(string.format("%e %E %.3e", 12345.678, 0.00012, 1))
print(string.format("%f %.2f %10.3f %-10.1f|", 3.14159, 2.5, 1 / 3, 2))
print(string.format("%g %g %g %G", 100000, 1e20, 0.0001, 1e-10))
print(string.format("%q", 'he said "hi"\n\0end'))
print(string.format("%* %* %s", nil, true, 12), pcall(string.format, "%s", true))
print(string.format("%%"))
print(string.format("%*", 12), string.format("%* %*", "a", 1.5))
print(pcall(string.format, "%d", 1.5))
print(pcall(string.format, "%y", 1))
print(pcall(string.format, "%d"))
print(string.format("%5.1s|", "abc"))
print(string.format("%d", 2^53))
print(string.pack("<i4", 1):byte(1, -1))
print(string.unpack("<i4", string.pack("<i4", -2)))
print(string.packsize("i4i8"), string.packsize("<bhd"))
print(string.unpack("z", "hello\0"))
print(string.unpack(">s2", string.pack(">s2", "abc")))
print(string.unpack("<d f", string.pack("<d f", 1.5, 0.25)))

-- numbers inside a concatenation read as tostring gives them, in runs longer than the pieces one
-- round of concatenation takes, and next to a __concat operand on either side
local i, half, big, negz = 42, 0.5, 1e100, -0
print("n" .. i .. ":" .. half .. ":" .. big .. ":" .. negz .. ":" .. 0.1 .. ":" .. 2^53 .. ":" .. -1/0 .. ":" .. 1e-7)
print(1 .. 2, 3 .. "", "" .. 4.25)
local many = 1 .. 2 .. 3 .. 4 .. 5 .. 6 .. 7 .. 8 .. 9 .. 10 .. 11 .. 12 .. "|" .. i .. i .. i .. i .. i
local manyParts = {}
for k = 1, 12 do manyParts[k] = tostring(k) end
print(many, many == table.concat(manyParts) .. "|" .. string.rep("42", 5))
local chunks = {}
for k = 1, 70 do chunks[k] = k % 2 == 0 and ("s" .. k) or tostring(k * 1.5) end
local long = 1.5 .. 's2' .. 4.5 .. 's4' .. 7.5 .. 's6' .. 10.5 .. 's8' .. 13.5 .. 's10' .. 16.5 .. 's12' .. 19.5 .. 's14' .. 22.5 .. 's16' .. 25.5 .. 's18' .. 28.5 .. 's20' .. 31.5 .. 's22' .. 34.5 .. 's24' .. 37.5 .. 's26' .. 40.5 .. 's28' .. 43.5 .. 's30' .. 46.5 .. 's32' .. 49.5 .. 's34' .. 52.5 .. 's36' .. 55.5 .. 's38' .. 58.5 .. 's40' .. 61.5 .. 's42' .. 64.5 .. 's44' .. 67.5 .. 's46' .. 70.5 .. 's48' .. 73.5 .. 's50' .. 76.5 .. 's52' .. 79.5 .. 's54' .. 82.5 .. 's56' .. 85.5 .. 's58' .. 88.5 .. 's60' .. 91.5 .. 's62' .. 94.5 .. 's64' .. 97.5 .. 's66' .. 100.5 .. 's68' .. 103.5 .. 's70'
print(long == table.concat(chunks), #long)
local tagged = setmetatable({}, {__concat = function(a, b) return type(a) .. "+" .. type(b) end})
print(5 .. tagged, tagged .. 5, "x" .. 5 .. tagged)

-- method calls on strings go to the table behind the string metatable's __index: a function
-- added there is found, one call site serves several methods' strings, and a missing one fails
local smt = getmetatable("")
smt.__index.shout = function(s) return s:upper() .. "!" end
local function callOn(s, useShout) if useShout then return s:shout() end return s:rep(2) end
print(callOn("hi", true), callOn("ab", false), callOn("yo", true), ("xyz"):sub(2), ("%d-%s"):format(7, "z"))
smt.__index.shout = nil
print(pcall(function() return ("hi"):shout() end))
-- a size numeral beyond the largest string is refused as such
print(pcall(string.unpack, "c99999999999", "x"))
print(pcall(string.unpack, ">c1073741825", "x"))
print(pcall(string.pack, "c2147483647", "x"))
print(pcall(string.packsize, "!99999999999"))
-- j, J and T are 4 bytes, and so is the default length prefix of s
print(string.packsize("j"), string.packsize("J"), string.packsize("T"), #string.pack("s", "ab"), string.packsize("jJTi"))
print(string.unpack("<j", string.pack("<j", -2)), string.unpack("<J", string.pack("<J", 4000000000)))
print(string.pack("<s", "ab"):byte(1, -1))
print(string.unpack("<s", "\3\0\0\0xyz"), string.unpack("s", string.pack("s", "hello")))
for _, bad in { { "j", 2^31 }, { "J", -1 }, { "T", 2^32 } } do print(pcall(string.pack, table.unpack(bad))) end

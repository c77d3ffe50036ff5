-- the 64-bit integer type: literals with the `i` suffix, operators among integers, the integer
-- library; integers and numbers never mix
local a = 123i
print(a, typeof(a), type(a), 0xFFi, 0b101i, 1_000i, 0xFFFFFFFFFFFFFFFFi)
print(a + 7i, a - 200i, a * 2i, -a, 7i // 2i, -7i // 2i, 7i % -2i, -7i % 2i, -7i / 2i)
print(integer.maxinteger + 1i == integer.mininteger, integer.mininteger * -1i, -integer.mininteger)
print(a == 123i, a ~= 124i, a < 124i, a <= 122i, a == 123, rawequal(a, 123i))
local failing = {
  function() return a + 1 end,
  function() return 1 < a end,
  function() return a ^ 2i end,
  function() return 1i // 0i end,
  function() return 1i % 0i end,
  function() return integer.mininteger / -1i end,
}
for _, f in failing do print(pcall(f)) end
print(integer.mininteger % -1i)

-- conversions
print(integer.create(42), integer.create(1.5), integer.create(2^63), integer.create(-2^63), integer.create(0/0))
print(integer.fromstring("-9223372036854775808"), integer.fromstring("9223372036854775808"), integer.fromstring(" 0x10 "), integer.fromstring("ff", 16), integer.fromstring("z"))
print(integer.fromstring("30") == 30i, integer.fromstring("-zz", 36), integer.fromstring("1010", 2), integer.fromstring("0xFFFFFFFFFFFFFFFF"), integer.fromstring(""), integer.fromstring("1.5"))
for _, bad in { { "1", 37 }, { "1", 1 }, { 5i } } do print(pcall(integer.fromstring, table.unpack(bad))) end
print(integer.create("30"), select(2, pcall(integer.create, "thirty")))
print(tonumber(a), integer.tonumber(-5i), tostring(-5i), integer.tostringunsigned(-1i), integer.tonumberunsigned(-1i))
print(tonumber(integer.maxinteger), string.format("%s", tostring(3i)))

-- arithmetic and comparison functions, signed and unsigned
print(integer.add(integer.maxinteger, 1i), integer.sub(0i, 1i), integer.mul(3i, -4i), integer.neg(5i))
print(integer.div(-7i, 2i), integer.idiv(-7i, 2i), integer.mod(-7i, 2i), integer.rem(-7i, 2i), integer.rem(integer.mininteger, -1i))
print(integer.udiv(-1i, 2i), integer.urem(-1i, 10i), integer.ult(1i, -1i), integer.lt(1i, -1i), integer.ule(-1i, -1i), integer.le(2i, 1i))
print(integer.min(3i, -2i, 7i), integer.max(3i, -2i, 7i))
print(integer.gt(4i, 3i), integer.gt(4i, 4i), integer.ge(4i, 4i), integer.ge(-1i, 0i), integer.ugt(-1i, 1i), integer.uge(0i, -1i), integer.uge(-3i, -3i))
print(integer.clamp(5i, 0i, 3i), integer.clamp(-5i, 0i, 3i), integer.clamp(2i, 2i, 2i), pcall(integer.clamp, 1i, 3i, 0i))
print(integer.maxsigned == integer.maxinteger, integer.minsigned, integer.maxsigned)
print(pcall(integer.add, 1, 2i))
print(pcall(integer.udiv, 1i, 0i))

-- bits
print(integer.band(12i, 10i), integer.bor(12i, 10i), integer.bxor(12i, 10i), integer.bnot(0i), integer.btest(12i, 3i))
print(integer.lshift(1i, 63), integer.lshift(1i, 64), integer.rshift(-1i, 60), integer.rshift(1i, -2), integer.arshift(-16i, 2), integer.arshift(-1i, 100))
print(integer.lshift(1i, 2i), integer.rshift(8i, -2^31), integer.lrotate(1i, 65), integer.rrotate(1i, 1), integer.rrotate(1i, -2^31))
print(integer.extract(0xF0i, 4, 4), integer.extract(-1i, 0, 64), integer.replace(0i, 0xFi, 60, 4), pcall(integer.extract, 1i, 60, 5))
print(integer.countlz(1i), integer.countlz(0i), integer.countrz(0i), integer.countrz(8i), integer.bswap(1i))

-- table keys: an integer key and a number key are different keys
local t = {}
t[5i] = "integer key"
t[5] = "number key"
print(t[5i], t[5], #t)
-- buffers and string.format take integers as they are
local ib = buffer.create(16)
buffer.writeinteger(ib, 0, -2i); buffer.writeinteger(ib, 8, integer.maxsigned)
print(buffer.readinteger(ib, 0), buffer.readinteger(ib, 8), buffer.readu32(ib, 0), buffer.readi32(ib, 4))
for _, bad in { function() buffer.writeinteger(ib, 9, 1i) end, function() buffer.writeinteger(ib, 0, 1) end,
                function() return buffer.readinteger(ib, -1) end } do
  print(pcall(bad))
end
print(string.format("%d|%5i|%x|%X|%o|%u", -42i, 7i, 255i, -1i, 8i, -1i))
print(string.format("%s|%5s|%-4s|%.2s|%s", 3i, -1i, 7i, 123i, integer.minsigned))

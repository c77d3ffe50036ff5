-- while and repeat loops: conditions of every shape, continue, break, and locals of the body
-- seen by `until`
local function run(name, f) print(name, f()) end
local t3 = {1, 2, 3}
run("while compare", function() local i, s = 0, 0 while i < 5 do i += 1 s += i end return i, s end)
run("while never", function() local n = 0 while false do n += 1 end while nil do n += 1 end return n end)
run("while constant", function() local n = 0 while true do n += 1 if n == 3 then break end end while 1 do n += 1 break end return n end)
run("while and", function() local i = 0 while i < 10 and i ~= 4 do i += 1 end return i end)
run("while or", function() local i, j = 0, 0 while i < 3 or j < 5 do i += 1 j += 1 end return i, j end)
run("while not", function() local i = 0 while not (i >= 3) do i += 1 end return i end)
run("while truthy", function() local t, n = {1, 2, 3, nil}, 0 while t[n + 1] do n += 1 end return n end)
run("while equality", function() local s, n = "a", 0 while s == "a" do n += 1 if n == 2 then s = "b" end end return s, n end)
run("while nil test", function() local v, n = 1, 0 while v ~= nil do n += 1 v = t3[n + 1] end return n end)
run("while continue", function()
  local i, odd = 0, {}
  while i < 8 do i += 1 if i % 2 == 0 then continue end odd[#odd + 1] = i end
  return table.concat(odd, ",")
end)
run("while empty body", function() local calls = 0 local function more() calls += 1 return calls < 4 end while more() do end return calls end)
run("while nested", function()
  local out = {}
  local i = 0
  while i < 3 do
    i += 1
    local j = 0
    while j < i do j += 1 out[#out + 1] = i * 10 + j end
  end
  return table.concat(out, " ")
end)
run("repeat once", function() local n = 0 repeat n += 1 until true return n end)
run("repeat compare", function() local i = 0 repeat i += 1 until i >= 4 return i end)
run("repeat body local", function() local n = 0 repeat local done = n == 3 n += 1 until done return n end)
run("repeat and or", function() local i = 0 repeat i += 1 until i > 2 and i % 2 == 0 or i > 100 return i end)
run("repeat continue", function()
  local i, seen = 0, {}
  repeat i += 1 if i == 2 then continue end seen[#seen + 1] = i until i == 4
  return table.concat(seen, ",")
end)
run("repeat break", function() local i = 0 repeat i += 1 if i == 3 then break end until false return i end)
run("repeat captured local", function()
  local fs = {}
  local i = 0
  repeat local v = i * 2 fs[#fs + 1] = function() return v end i += 1 until v >= 4
  return fs[1](), fs[2](), fs[3](), #fs
end)
run("condition errors", function()
  return pcall(function() local x = 1 while x < "2" do end end)
end)
run("condition metamethod", function()
  local mt = {__lt = function(a, b) return a.v < b.v end}
  local a, b = setmetatable({v = 0}, mt), setmetatable({v = 3}, mt)
  local n = 0
  while a < b do a.v += 1 n += 1 end
  return n
end)

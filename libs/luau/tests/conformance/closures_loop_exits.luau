-- every pass of a loop has its own locals, also when the loop is left by a return nested in an
-- if (the pass that falls through must close its upvalues)
local function whileLeftByReturn()
  local fs = {}
  local i = 0
  while true do
    i += 1
    local x = i
    fs[i] = function() x += 0; return x end
    if i == 3 then return fs end
  end
end
local fs = whileLeftByReturn()
print("while", fs[1](), fs[2](), fs[3]())

local function forLeftByReturn()
  local fs = {}
  for i = 1, 5 do
    local x = i
    fs[i] = function() x *= 1; return x end
    if i == 3 then return fs end
  end
end
fs = forLeftByReturn()
print("for", fs[1](), fs[2](), fs[3]())

local function forInLeftByReturn()
  local fs = {}
  for _, v in { "a", "b", "c" } do
    local x = v
    fs[#fs + 1] = function() x ..= ""; return x end
    if v == "c" then return fs end
  end
end
fs = forInLeftByReturn()
print("for in", fs[1](), fs[2](), fs[3]())

-- a return nested deeper in the then-branch does not let it fall into the else-branch
local function branch(a, b)
  local out = "start"
  if a then
    if b then return "early" end
    out ..= " then"
  else
    out ..= " else"
  end
  return out
end
print(branch(true, true), branch(true, false), branch(false, false))

-- repeat ... until: after `continue` the until condition still sees the pass's locals, so a
-- closure made there shares them with one made in the body
local made = {}
local n = 0
repeat
  n += 1
  local y = n
  made[#made + 1] = function() return y end
  local inner
  do
    local z = n * 100
    inner = function() z += 1; return z end
    if n == 2 then continue end
  end
  y *= 10
until (function() made[#made + 1] = function() y += 1; return y end; return n >= 3 end)()
-- called last first: each until closure bumps the local its body closure reads next
local seen = {}
for i = #made, 1, -1 do seen[i] = made[i]() end
print(table.concat(seen, " "))

-- a value last held in the register that NEWTABLE, NEWCLOSURE or CONCAT writes is dead when the
-- collector steps there: the weak entry goes
local function waitGone(make)
  local weak = setmetatable({}, { __mode = "v" })
  weak[1] = {}
  local passes = 0
  while weak[1] ~= nil do
    make(passes)
    passes += 1
    if passes > 200000 then return "kept alive" end
  end
  return "collected"
end
print("table", waitGone(function() local s = {} end))
print("closure", waitGone(function(n) local s = function() return n end end))
print("concat", waitGone(function(n) local s = "x" .. n end))
local function inline()
  local weak = setmetatable({}, { __mode = "v" })
  weak[1] = {}
  local passes = 0
  while weak[1] ~= nil do
    local s = {}
    passes += 1
    if passes > 200000 then return "kept alive" end
  end
  return "collected"
end
print("inline", inline())

local co = coroutine.wrap(function()
  local v = 0
  while true do v = v + coroutine.yield(v) end
end)
co(0)
local sum = 0
for i = 1, 1000000 do sum = co(1) end
local gen = coroutine.create(function() for i = 1, 1000000 do coroutine.yield(i) end end)
local s2 = 0
while true do
  local ok, v = coroutine.resume(gen)
  if not v then break end
  s2 = s2 + v
end
print(sum, s2)

-- coroutine.running on the main thread, close after an error, tracebacks of a suspended thread
local main = coroutine.running()
print(type(main), coroutine.status(main), coroutine.isyieldable())

local err = {}
local co = coroutine.create(function() error(err) end)
local ok, e = coroutine.resume(co)
print(ok, e == err, coroutine.status(co))
local closed, e2 = coroutine.close(co)
print(closed, e2 == err, coroutine.status(co))
local co2 = coroutine.create(function() error("plain", 0) end)
coroutine.resume(co2)
print(coroutine.close(co2))
print(coroutine.close(coroutine.create(print)))

local function inner() coroutine.yield() end
local function outer() inner() end
local co3 = coroutine.create(function() outer() end)
coroutine.resume(co3)
print(debug.traceback(co3))
print(debug.traceback(co3, "message"))

local T = {}
function T.field() return debug.info(1, "n") end
function T:method() return debug.info(1, "n") end
print(T.field(), T:method(), debug.info(T.field, "n"), debug.info(T.method, "n"))
T.assigned = function() end
local record = { inRecord = function() end }
local anonymous = function() end
print(debug.info(T.assigned, "n"), debug.info(record.inRecord, "n"), debug.info(anonymous, "n") == "")

-- a Luau generator of a generic for may yield; the loop goes on when the coroutine resumes
local steps = coroutine.wrap(function()
  local function gen(_, c)
    coroutine.yield("before " .. (c or 0))
    c = (c or 0) + 1
    if c <= 2 then return c, c * 10 end
  end
  for v, w in gen do print("loop", v, w) end
  local function range(n) return function(_, i) i += 1; if i <= n then return i end end, nil, 0 end
  local sum = 0
  for i in range(3) do for j in range(i) do sum += j; coroutine.yield("inner " .. j) end end
  return "sum " .. sum
end)
for _ = 1, 10 do
  local out = steps()
  print(out)
  if out:sub(1, 3) == "sum" then break end
end
print(pcall(function() for _ in function() error("generator fails") end do end end))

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

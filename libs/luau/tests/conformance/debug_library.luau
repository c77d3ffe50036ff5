local function where() return debug.info(2, "sln") end
local function caller() return where() end
print(caller())
print(debug.info(1, "l"))
print(debug.info(print, "s"), debug.info(print, "n"))
local function named(a, b, ...) end
print(debug.info(named, "na"))
print(debug.info(named, "s"))
-- script frames only, "source:line" and the function's name when it has one, no header
local tb = debug.traceback("msg")
print(tb)
local function deep() return debug.traceback() end
print(select(2, deep():gsub("\n", "\n")) >= 1)
print(debug.traceback(42))
local co = coroutine.create(function() coroutine.yield() end)
coroutine.resume(co)
print(type(debug.traceback(co)))

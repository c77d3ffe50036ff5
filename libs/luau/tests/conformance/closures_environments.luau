-- a chunk that can give a function an environment of its own makes a distinct function value
-- every time, even with the same captures: the environment set on one stays with that one
local made = {}
for i = 1, 3 do made[i] = function() return x end end
setfenv(made[1], { x = "own" })
print(made[1](), made[2](), made[3](), made[1] == made[2])
x = "global"
print(made[1](), made[2]())
local env = getfenv(made[3])
print(env == getfenv(1), rawequal(env, _G))

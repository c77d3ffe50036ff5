for i = 1, 10 do
  t[i] //= 2; s ..= `x{i}` .. [==[long]==]
end
local f = function<T>(x: T): T return x :: T end
while true do repeat continue until false end

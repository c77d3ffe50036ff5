-- compound assignment evaluates the target once
local calls = 0
local t = {v = 1, arr = {10, 20}}
local function get() calls += 1; return t end
get().v += 5
get().arr[2] *= 3
local s = "a"
s ..= "b"
s ..= 1
local n = 10
n -= 1; n *= 2; n /= 3; n //= 2; n %= 2; n ^= 3
print(t.v, t.arr[2], calls, s, n)
-- if-then-else expressions
local function classify(x) return if x < 0 then "neg" elseif x == 0 then "zero" else "pos" end
print(classify(-1), classify(0), classify(5))
-- string interpolation
local name, count = "world", 3
print(`hello {name}! {count * 2} {`nested {count}`} \{\} 100%`)
print(`{1}{2}` .. `{true}`)
-- numeric literals
print(1_000, 0xFF_FF, 0b1111_0000, 1e3, .5, 3.)
-- type annotations and declarations are ignored at run time
type Point = { x: number, y: number }
export type Callback<T...> = (T...) -> ()
type Union = string | number | nil
type Fn = <T>(T, { [string]: T }) -> T?
local function dist(p: Point, q: Point?): number
  local qq: Point = q or { x = 0, y = 0 }
  return math.sqrt((p.x - qq.x) ^ 2 + (p.y - qq.y) ^ 2)
end
print(dist({ x = 3, y = 4 }))
local function generic<T>(x: T, ...: number): T return x end
print(generic("g", 1, 2))
local cast = ({} :: any) :: { [string]: number }
print(type(cast))
local fnType: (number, string) -> boolean = function(a: number, b: string): boolean return true end
print(fnType(1, "a"))
local tuple: (number) -> (number, string) = function(x) return x, "s" end
print(tuple(1))
@native function nativeFn(x) return x * 2 end
print(nativeFn(21))
local f2 = @checked function(x) return x end
print(f2("ok"))
-- continue in while / repeat / for-in
local i, out = 0, {}
while i < 6 do i += 1; if i % 2 == 1 then continue end; out[#out + 1] = i end
print(table.concat(out, ","))
local j, sum = 0, 0
repeat j += 1; if j == 2 then continue end; sum += j until j >= 4
print(sum)
for k, v in pairs({1, 2, 3}) do if v == 2 then continue end; out[#out + 1] = v * 100 end
print(table.concat(out, ","))
local continue = 5
print(continue + 1)
-- generalized iteration over tables and functions
local total = 0
for _, v in {1, 2, 3} do total += v end
for k, v in next, {4} do total += v end
print(total)
-- multiple assignment evaluation order and swap
local a, b, c = 1, 2
a, b = b, a
print(a, b, c)
local arr = {1, 2, 3}
local idx = 1
idx, arr[idx] = 2, 99
print(idx, arr[1], arr[2])
-- long strings and comments
local long = [==[
line1
]] still ]==]
print(long, #long) --[[ block
comment ]] print("after")
--[=[ another ]=]
-- semicolons and empty statements
local x = 1; local y = 2;
print(x + y)
-- method definitions and calls
local obj = { n = 0 }
function obj:add(k) self.n += k; return self end
function obj.static(v) return v end
obj:add(2):add(3)
print(obj.n, obj.static(7))
-- nested functions with varargs
local function pass(...) return ... end
print(pass(1, nil, 3))
print((pass(1, 2)))
print(select(-1, 1, 2, 3), select(2, "a", "b", "c"))
-- numeric for edge cases
local steps = {}
for q = 10, 1, -3 do steps[#steps + 1] = q end
for q = 1, 0 do steps[#steps + 1] = "never" end
for q = 1.5, 3 do steps[#steps + 1] = q end
print(table.concat(steps, " "))
for q = 1, 3 do local q2 = q; q = q * 10; steps[#steps + 1] = q end
print(table.concat(steps, " "))
-- an escape of any other character is that character, also in interpolated strings
print(`a \ b`, "c\ d", "\q", `{1}\ {2}`)

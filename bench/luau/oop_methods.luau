local Point = {}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
function Point:add(o) return Point.new(self.x + o.x, self.y + o.y) end
function Point:dot(o) return self.x * o.x + self.y * o.y end
function Point:scale(k) self.x = self.x * k; self.y = self.y * k; return self end
local Animal = {}
Animal.__index = Animal
function Animal.new(name) return setmetatable({name = name, energy = 0}, Animal) end
function Animal:eat(n) self.energy = self.energy + n end
local Dog = setmetatable({}, {__index = Animal})
Dog.__index = Dog
function Dog.new(name) local d = Animal.new(name); return setmetatable(d, Dog) end
function Dog:bark() return self.energy end
local acc = Point.new(0, 0)
local p = Point.new(1, 2)
local total = 0
for i = 1, 3000000 do
  acc = acc:add(p)
  total = total + acc:dot(p)
end
local d = Dog.new("rex")
for i = 1, 3000000 do d:eat(1); total = total + d:bark() end
print(acc.x, acc.y, total)

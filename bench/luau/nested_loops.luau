-- nested numeric loops over whole numbers: products, remainders and a fractional accumulator
local acc, hits = 0.0, 0
for i = 1, 6000 do
  for j = 1, 1200 do
    local v = (i * j + i) % 17
    if v < 6 then hits = hits + 1 end
    acc = acc + v * 0.25
  end
end
local grid = 0
for y = 0, 1199 do
  for x = 0, 1199 do
    grid = grid + (x * 3 + y * 5) % 7 - (x + y) % 3
  end
end
print(hits, acc, grid)

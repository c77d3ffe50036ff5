local sum = 0
for i = 1, 30000000 do
  sum = sum + i % 7
end
local j, acc = 0, 0
while j < 10000000 do
  j = j + 1
  if j % 3 == 0 then acc = acc + j else acc = acc - 1 end
end
print(sum, acc)

-- every permutation of small arrays (Heap's method), through computed indices and swaps by
-- multiple assignment
local function permute(n)
  local a, c = {}, {}
  for i = 1, n do a[i] = i; c[i] = 1 end
  local count, check = 1, 0
  local i = 2
  while i <= n do
    local ci = c[i]
    if ci < i then
      if i % 2 == 1 then
        a[1], a[i] = a[i], a[1]
      else
        a[ci], a[i] = a[i], a[ci]
      end
      count = count + 1
      check = check + a[1] * count % 11 + a[n]
      c[i] = ci + 1
      i = 2
    else
      c[i] = 1
      i = i + 1
    end
  end
  return count, check
end
local rev = 0
local b = {}
for round = 1, 300000 do
  local n = 8
  for k = 1, n do b[k] = (k * round) % n + 1 end
  local lo, hi = 1, n
  while lo < hi do b[lo], b[hi] = b[hi], b[lo]; lo = lo + 1; hi = hi - 1 end
  rev = rev + b[1] + b[n]
end
print(permute(9), permute(10), rev)

--!global Physics
local M = {
  speed = 1 :: number,
}
export type V = { x: number }
typed function M.cast<T>(o: V, ...): T
  local y = if o then 1 else 2
  typed function inner(b) return b end
end
return M

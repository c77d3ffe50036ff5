--!module math
--!desc Small numeric helpers.
--!require core/math

local M = {}

--!desc Clamp a value into a range.
--!arg x The value.
typed function M.clamp(x: number, lo: number, hi: number) -> number
  return if x < lo then lo elseif x > hi then hi else x
end

return M

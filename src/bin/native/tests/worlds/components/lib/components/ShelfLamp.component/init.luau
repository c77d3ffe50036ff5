--!nocheck
-- A component type that lives in the world's own library folder.
local ShelfLamp = {}

function ShelfLamp.awake()
	print("BIND awake ShelfLamp " .. tostring(self.data and self.data.how))
end

return ShelfLamp

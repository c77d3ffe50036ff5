--!nocheck
-- This world's entry script: it runs once the world's content is ready.

local World = {}

function World.onWorldLoad()
	-- One entity carrying the world's own Spinner component.
	local spinner = entity.template({ components = { Spinner = {} } })
	local ids = entity.instantiate(spinner, 1, function()
		return { name = "Spinner" }
	end)
	print("[world] hello world loaded: spawned " .. ids[1] .. " with a Spinner")
end

return World

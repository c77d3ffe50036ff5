--!nocheck
-- The world's entry script. It runs once the world's content is ready; put the code that
-- builds the world at start-up in onWorldLoad.

local World = {}

function World.onWorldLoad()
	local ground = entity.spawn("Ground")
	local sun = entity.spawn({ name = "Sun" })
	print("[world] default world loaded in " .. engine.mode() .. " mode: spawned " .. ground.id .. " and " .. sun.id)
end

return World

-- The world half of the service probe: it probes once the world has loaded and leaves a file
-- that tells the trusted half it is done.

local World = {}
function World.onWorldLoad()
	svc_probe("world", 600, function()
		vfs.write("/source/svc_world_done.txt", "done")
	end)
end
return World

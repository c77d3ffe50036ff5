-- The trusted half of the service probe, appended to the engine's own boot script: it probes
-- this VM, waits for the world's probe to finish and then stops the engine.

do
	svc_probe("trusted", 600, function()
		task.spawn(function()
			for _ = 1, 900 do
				if __vfs.exists("/source/svc_world_done.txt") then
					break
				end
				task.waitFrames(1)
			end
			svc_say("trusted", "__process", __process.shutdown("services probed"))
		end)
	end)
end

--!nocheck
-- Puts three visualizations on the world and prints, as "BIND viz ..." lines, what becomes of
-- them: one that owns an entity, updates every frame and ends after a fifth of a second; one
-- whose update script fails; one without a duration that only a clear ends. The update script
-- prints "VIZ-UPDATE <elapsed>" lines of its own.

local World = {}

local function say(...)
	local parts = {}
	for i = 1, select("#", ...) do
		table.insert(parts, tostring((select(i, ...))))
	end
	print("BIND viz " .. table.concat(parts, " "))
end

function World.onWorldLoad()
	task.spawn(function()
		local probe = entity.spawn({ name = "viz_target" })
		local owned = entity.spawn({ name = "viz_owned" })
		local kept = entity.spawn({ name = "viz_kept" })
		local spin = "spin:" .. probe.id
		_viz_trigger(spin, "", "0.2", "function(ctx) print(string.format('VIZ-UPDATE %.4f', ctx.elapsed)) end")
		_viz_track(spin, owned.id)
		_viz_trigger("failing", "", 0.1, "function(ctx) error('update went wrong') end")
		_viz_trigger("forever", "")
		-- A setup source runs once; what it spawns belongs to the record and goes with it.
		_viz_trigger("made", "entity.spawn({ name = 'viz_setup_made' })", 0.15)
		task.waitFrames(2)
		say("setup spawn made", entity.find("viz_setup_made") ~= nil)
		_viz_track("forever", kept.id)
		for _ = 1, 300 do
			task.waitFrames(1)
			if not entity.exists(owned.id) then
				break
			end
		end
		say("owned despawned", not entity.exists(owned.id))
		say("setup spawn gone", entity.find("viz_setup_made") == nil)
		say("target kept", entity.exists(probe.id))
		-- The record without a duration outlives the others until it is cleared by its name.
		task.waitFrames(5)
		say("kept alive", entity.exists(kept.id))
		_viz_clear("forever", "")
		task.waitFrames(2)
		say("cleared by tool name", entity.exists(kept.id))
		_viz_clear_all("")
		task.waitFrames(2)
		say("cleared all", entity.exists(kept.id))
		say("done")
	end)
end

return World

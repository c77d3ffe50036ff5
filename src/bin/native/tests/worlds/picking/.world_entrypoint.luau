--!nocheck
-- A camera looks down -z at a crate with a collider: the look hit at the centre of the view is
-- the crate, by id, name and distance, once the camera has rendered. Lines start with "BIND ".

local World = {}

local function say(...)
	local parts = {}
	for i = 1, select("#", ...) do
		table.insert(parts, tostring((select(i, ...))))
	end
	print("BIND pick " .. table.concat(parts, " "))
end

function World.onWorldLoad()
	say("before any camera", getLookHitTable() == nil)
	entity.spawn({ name = "PickCamera", position = { x = 0, y = 0, z = 10 }, components = { Camera = {} } })
	local crate = entity.spawn({ name = "PickCrate", position = { x = 0, y = 0, z = 0 } })
	local parts = __native_entity.component_subproxy(crate.id)
	parts:add("Physics", { body_type = "Static" })
	parts:add("Collider", {})
	task.spawn(function()
		local hit
		for _ = 1, 120 do
			task.waitFrames(1)
			hit = getLookHitTable()
			if hit ~= nil then
				break
			end
		end
		say("look hit", hit ~= nil and hit.entity_id == crate.id, hit and hit.name)
		say("distance", hit ~= nil and math.abs(hit.distance - 9.5) < 0.05)
		say("done")
	end)
end

return World

--!nocheck
-- This world's entry script: a camera, the sun and a ground, and a cube that the world's own
-- Orbiter component moves while the world plays.

local World = {}

local function spawn_with(name, at, components)
	local made = entity.spawn(name, at)
	for component, data in components do
		made.component.add(component, data)
	end
	return made
end

function World.onWorldLoad()
	-- Three metres up and eight back, looking down a little at the middle of the circle.
	spawn_with("Camera", { position = { 0, 3, 8 }, rotation = { -0.17, 0, 0, 0.985 } }, {
		Camera = { fov = 60 },
	})
	spawn_with("Sun", {}, {
		Light = { light_type = "Directional", intensity = 3, direction_x = -0.4, direction_y = -1, direction_z = -0.5 },
	})
	spawn_with("Ground", { scale = { 7, 1, 7 } }, {
		MeshInstance = { mesh = "@builtin::meshes.plane", tint_r = 0.45, tint_g = 0.5, tint_b = 0.42, tint_blend = 0.6 },
	})

	-- The moving cube: the library's Model shows the built-in cube, the world's Orbiter moves it.
	local mover = entity.template({
		components = {
			Model = { model = "@builtin::meshes.cube" },
			Orbiter = { radius = 2.5, speed = 1.2, height = 1 },
		},
	})
	local ids = entity.instantiate(mover, 1, function()
		return { name = "Mover" }
	end)
	print("[world] a world you can see: spawned " .. ids[1] .. " in " .. engine.mode() .. " mode")
end

return World

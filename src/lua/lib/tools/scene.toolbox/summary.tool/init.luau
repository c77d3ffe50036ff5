--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

type SceneSummary = shared.SceneSummary

local function startup_scene()
	local ok, value = pcall(function()
		return world.settings.startup_scene
	end)
	if not ok then
		return nil
	end
	if type(value) == "table" then
		return value.name or value.identity
	end
	if type(value) == "string" and value ~= "" then
		return value
	end
	return nil
end

--!desc Counts the visible entities and roots, lists the roots, and names the active camera,
--!  the scene's player setup (change it with scene.player) and the world's startup scene.
--!return { entityCount, rootCount, roots, activeCamera?, player = { intent, prototypeCount, spawnCount, changeWith }, startupScene? }
--!example tools.scene.summary()
function M.summary(): SceneSummary
	local snap = shared.snapshot(false)
	local camera_id = nil
	pcall(function()
		camera_id = shared.refId(camera.main())
	end)
	local player = shared.playerSetup()
	return {
		entityCount = #snap.rows,
		rootCount = #snap.roots,
		roots = snap.roots,
		activeCamera = camera_id,
		player = {
			intent = player.intent,
			prototypeCount = #player.prototypes,
			spawnCount = #player.spawns,
			changeWith = 'scene.player("none") removes the player, scene.player("spawns") adds it',
		},
		startupScene = startup_scene(),
	}
end

return M

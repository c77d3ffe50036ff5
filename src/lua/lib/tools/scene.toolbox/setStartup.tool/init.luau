--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

local LABEL = "scene.setStartup"

--!desc Makes the active scene the one the world opens into. There is no way to clear it: a
--!  world without a startup scene has no scene context.
--!return { scene }
--!example tools.scene.setStartup()
function M.setStartup()
	shared.requireEditMode(LABEL)
	local active = shared.activeLayer()
	if active == nil then
		error(LABEL .. ": no active scene to pin as the world startup", 0)
	end
	world.startup_scene = active:sceneAsset()
	return { scene = shared.layerName(active) }
end

return M

--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

local LABEL = "scene.revert"

--!desc Discards a scene's unsaved edits and respawns it from its saved state; undoes
--!  scene.clean and scene.remove.
--!arg name a scene name or identity; default the active scene
--!return { scene, discarded }
--!example tools.scene.revert()
function M.revert(name: string?)
	shared.requireEditMode(LABEL)
	local scene, label = nil, nil
	if type(name) ~= "string" or name == "" then
		local active = shared.activeLayer()
		if active == nil then
			error(LABEL .. ": no active scene to revert", 0)
		end
		scene, label = active:sceneAsset(), shared.layerName(active)
	else
		label = name
		local layer = shared.findLayer(name)
		if layer ~= nil then
			scene = layer:sceneAsset()
		else
			scene = shared.tryAsset("ref", name, "scene")
		end
	end
	if scene == nil then
		error(string.format(
			"%s: no scene '%s' to revert — pass a scene name/identity, or omit the name to revert the active scene.",
			LABEL,
			tostring(label)
		), 0)
	end
	return { scene = label, discarded = scene:discard() == true }
end

return M

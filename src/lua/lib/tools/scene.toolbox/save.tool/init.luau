--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

--!desc Saves one loaded scene to its own scene.json (no other scene is written); scene.revert
--!  throws unsaved edits away instead.
--!arg name the loaded scene's name; default the scene last loaded, created or saved ("main" at first)
--!return { scene }
--!example tools.scene.save("arena")
function M.save(name: string?)
	local target = if type(name) == "string" and name ~= "" then name else shared.lastSceneName()
	local layer = shared.findLayer(target)
	if layer == nil then
		error(string.format(
			"scene.save: no loaded scene named '%s' to save. Load it first with scene.load, or pass the name of a currently-loaded scene.",
			target
		), 0)
	end
	shared.setLastSceneName(target)
	layer:save()
	return { scene = target }
end

return M

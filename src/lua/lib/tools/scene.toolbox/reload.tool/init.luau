--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

--!desc Unloads and reloads a loaded scene layer in place, re-running its build; works in edit
--!  mode. scene.load leaves an already loaded scene alone.
--!arg name the loaded layer's name; default the active layer
--!return { reloaded?, error? }
--!example tools.scene.reload("arena")
function M.reload(name: string?)
	local target = name
	if type(target) ~= "string" or target == "" then
		local active = shared.activeLayer()
		target = if active ~= nil then shared.layerName(active) else nil
	end
	if target == nil or target == "" then
		return { error = "scene.reload: no scene layer is loaded" }
	end
	if not shared.isLoaded(target) then
		return { error = string.format("scene.reload: '%s' has no loaded layer", target) }
	end
	local ok, reason = pcall(function()
		shared.layerApi("reload")(target)
	end)
	if not ok then
		return { error = string.format("scene.reload: '%s' could not be reloaded — %s", target, tostring(reason)) }
	end
	return { reloaded = target }
end

return M

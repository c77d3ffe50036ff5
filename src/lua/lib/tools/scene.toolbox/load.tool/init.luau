--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

--!desc Loads a scene by name, identity or path and makes it active. A scene that is already
--!  loaded is reported and left alone: scene.reload re-runs its build.
--!arg name the scene's name, identity or path
--!return { loaded?, alreadyLoaded?, note?, error? }
--!example tools.scene.load("arena")
function M.load(name: string)
	if type(name) ~= "string" or name == "" then
		return { error = "scene.load requires a scene name — scene.list enumerates the loadable scenes" }
	end
	if shared.isLoaded(name) then
		return {
			loaded = name,
			alreadyLoaded = true,
			note = string.format(
				"'%s' is already loaded — loading it again changes nothing. To re-run its build after editing, use scene.reload(\"%s\").",
				name,
				name
			),
		}
	end
	local ok, reason = pcall(function()
		shared.layerApi("load")(name)
	end)
	if not ok then
		return {
			error = string.format(
				"scene.load: could not load '%s' — %s (scene.list enumerates the loadable scenes)",
				name,
				tostring(reason)
			),
		}
	end
	shared.setLastSceneName(name)
	return { loaded = name }
end

return M

--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

local LABEL = "scene.create"

--!desc Creates a scene from a template and loads it; without a template, lists the templates.
--!  The new scene is not the world's startup scene unless opts.startup is true (or
--!  scene.setStartup() is called later).
--!arg name the new scene's name (a folder under /vorn/source/scenes) or an absolute folder path
--!arg template "empty", "flat", "player" or "menu"; omit it for the catalogue
--!arg opts { startup? = boolean }
--!return { templates } without a template, else { scene, template, contains, startup?, startupHint? }
--!example tools.scene.create("level_1", "flat")
function M.create(name: string, template: string?, opts: any)
	local chosen = if template ~= nil then shared.sceneTemplate(template) else nil
	if chosen == nil then
		if template ~= nil then
			error(string.format(
				"%s: unknown template '%s' — choose empty / flat / player / menu (call with no template for the catalog)",
				LABEL,
				tostring(template)
			), 0)
		end
		local templates = {}
		for _, entry in ipairs(shared.SCENE_TEMPLATES) do
			templates[entry.id] = { contains = entry.contains }
		end
		return { templates = templates }
	end
	shared.requireEditMode(LABEL)
	if type(name) ~= "string" or name == "" then
		error(LABEL .. ": name must be a non-empty string", 0)
	end
	local destination = if string.sub(name, 1, 1) == "/" then name else "/vorn/source/scenes/" .. name .. ".scene"
	local minted = shared.mintSceneFrom(chosen.source, destination)
	local result = { scene = name, template = chosen.id, contains = chosen.contains }
	if type(opts) == "table" and opts.startup == true then
		world.startup_scene = minted
		result.startup = true
	else
		result.startupHint = "to make the world open into this scene: scene.setStartup()"
	end
	return result
end

return M

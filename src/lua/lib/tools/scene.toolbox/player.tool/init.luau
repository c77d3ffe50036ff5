--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

local LABEL = "scene.player"

local function remove_rows(rows, removed)
	for _, row in ipairs(rows) do
		local ok, alive = pcall(entity.exists, row.id)
		if ok and alive == true then
			table.insert(removed, { id = row.id, name = row.name })
			shared.despawnSubtree(row.id, LABEL)
		end
	end
end

--!desc Reads the scene's player setup, or switches it: "none" removes every PlayerPrototype
--!  and PlayerSpawn with their subtrees, "spawns" authors the default setup when the scene has
--!  no prototype. A change saves
--!  the scene when it has somewhere to save to.
--!arg intent "spawns" or "none"; omit both arguments to read the setup
--!arg roles { body?, camera?, behavior?, prototype? } to reshape the prototype (with "spawns")
--!return { intent, prototypes, spawns, authored?, removed?, body?, camera?, behavior? }
--!example tools.scene.player("none")
function M.player(intent: string?, roles: any)
	if intent == nil and roles == nil then
		return shared.playerSetup()
	end
	if intent ~= nil and intent ~= "spawns" and intent ~= "none" then
		error(string.format("%s: intent must be \"spawns\" or \"none\" (got '%s')", LABEL, tostring(intent)), 0)
	end
	if roles ~= nil and intent == "none" then
		error(LABEL .. ': roles imply "spawns" — pass intent "spawns" or omit it', 0)
	end
	shared.requireEditMode(LABEL)
	local effective = intent or "spawns"
	local setup = shared.playerSetup()
	local removed, authored, assigned = nil, nil, {}
	if effective == "none" then
		removed = {}
		remove_rows(setup.prototypes, removed)
		remove_rows(setup.spawns, removed)
	else
		if #setup.prototypes == 0 then
			authored = shared.authorDefaultPlayerSetup()
		end
		if roles ~= nil then
			if type(roles) ~= "table" or (roles.body == nil and roles.camera == nil and roles.behavior == nil) then
				error(
					LABEL .. ': roles table needs body, camera, and/or behavior — e.g. { behavior = "@builtin::controller.first_person" }',
					0
				)
			end
			local pick = { prototype = roles.prototype }
			if roles.body ~= nil then
				assigned.body = shared.assignBody(roles.body, pick)
			end
			if roles.camera ~= nil then
				assigned.camera = shared.assignPrototypeRole("camera", roles.camera, pick)
			end
			if roles.behavior ~= nil then
				assigned.behavior = shared.assignCameraBehavior(roles.behavior, pick)
			end
		end
	end
	shared.setPlayerIntent(effective)
	shared.saveActive()
	local out = shared.playerSetup()
	-- The live getter can lag the setter within one call.
	out.intent = effective
	out.removed = removed
	out.authored = authored
	out.body = assigned.body
	out.camera = assigned.camera
	out.behavior = assigned.behavior
	return out
end

return M

--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

--!desc Removes entities with their subtrees as a live mutation: the scene file is not written,
--!  so scene.revert brings them back and scene.save commits the removal.
--!arg targets an entity name or id, an array of names, ids or scene.find records, or a scene.find query
--!return { removed = { { id, name } }, committed = false, playerHint? }
--!example tools.scene.remove("ground")
function M.remove(targets: any)
	shared.requireEditMode("scene.remove")
	local records = shared.resolveTargets(targets, "scene.remove")
	local seed = shared.playerSeed()
	local removed, player_touched = {}, false
	for _, record in ipairs(records) do
		local ok, alive = pcall(entity.exists, record.id)
		if ok and alive == true then
			if seed[record.id] then
				player_touched = true
			end
			table.insert(removed, { id = record.id, name = record.name })
			shared.despawnSubtree(record.id, "scene.remove")
		end
	end
	return {
		removed = removed,
		committed = false,
		playerHint = if player_touched
			then 'removed part of the player setup — change the scene\'s player type with scene.player("none"), or re-author with scene.player("spawns")'
			else nil,
	}
end

return M

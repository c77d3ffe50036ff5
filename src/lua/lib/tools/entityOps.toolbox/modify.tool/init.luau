--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

local OPS = { "delete", "enabled", "hidden", "temporary", "parent", "unparent", "keepWorldTransform", "rename", "components" }

--!desc Deletes or renames one or many entities; `delete` removes each entity with its
--!  subtree and excludes every other op. Unknown op keys are refused before anything changes.
--!arg targets an entity name, id, proxy, scene.find hit or an array of them
--!arg ops { delete, rename, ... }
--!return one { id, name, applied } record per entity
--!example tools.entityOps.modify("probe_3", { rename = "probe_main" })
function M.modify(targets: any, ops: { [string]: any })
	if type(ops) ~= "table" then
		error("entityOps.modify: ops table required — e.g. { hidden = true } or { delete = true }", 0)
	end
	shared.assertKeys(ops, OPS, "entityOps.modify", "ops")
	if ops.parent ~= nil and ops.unparent ~= nil then
		error("entityOps.modify: pass either parent or unparent, not both", 0)
	end
	local list = shared.resolveTargets(targets, "entityOps.modify")
	if ops.rename ~= nil and #list > 1 then
		error("entityOps.modify: rename applies to a single target — got " .. #list, 0)
	end
	local results = {}
	for _, proxy in ipairs(list) do
		local applied = {}
		local id, name = proxy.id, proxy.name
		if ops.delete then
			applied.deleted = shared.despawnSubtree(id, "entityOps.modify")
		elseif ops.rename ~= nil then
			proxy.name = ops.rename
			applied.renamed = ops.rename
			name = ops.rename
		end
		table.insert(results, { id = id, name = name, applied = applied })
	end
	return results
end

return M

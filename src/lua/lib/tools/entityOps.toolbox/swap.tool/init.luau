--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

type EntityRef = shared.EntityRef
type SwapOpts = { keepName: boolean?, keepScale: boolean?, dryRun: boolean? }
type SwapPlan = {
	target: { id: string, name: string, removesSubtreeOf: number },
	replacement: { id: string, name: string, takesName: string },
	dryRun: true?,
}

local LABEL = "entityOps.swap"
local OPTS = { "keepName", "keepScale", "dryRun" }

--!desc Moves an existing entity into another's slot (its parent, local position, rotation and,
--!  by default, scale and name) and removes the other with its subtree. `dryRun` reports the
--!  plan and changes nothing. Use entityOps.fromAsset to make the replacement first, and
--!  entityOps.modify { delete = true } to only remove.
--!arg target the entity whose slot is taken (name, id or proxy)
--!arg replacement the entity that moves in (name, id or proxy)
--!arg opts { keepName, keepScale, dryRun }
--!return { target = { id, name, removesSubtreeOf }, replacement = { id, name, takesName }, dryRun }
--!example tools.entityOps.swap("DefaultBody", "my_knight", { dryRun = true })
function M.swap(target: string | EntityRef, replacement: string | EntityRef, opts: SwapOpts?): SwapPlan
	if opts ~= nil and type(opts) ~= "table" then
		error(LABEL .. ": opts must be a table — e.g. { dryRun = true }", 0)
	end
	opts = opts or {}
	shared.assertKeys(opts, OPTS, LABEL, "opts")
	local old = shared.resolveEntity(target, LABEL)
	local new = shared.resolveEntity(replacement, LABEL)
	if old.id == new.id then
		error(LABEL .. ": target and replacement resolve to the same entity '" .. old.id .. "'", 0)
	end
	local descendants = shared.collectDescendants(old.id, {})
	for _, id in ipairs(descendants) do
		if id == new.id then
			error(LABEL .. ": replacement '" .. new.name .. "' is inside the target's subtree — move it out first", 0)
		end
	end
	local slot = shared.captureSlot(old)
	local keep_name = opts.keepName ~= false
	local plan = {
		target = { id = old.id, name = slot.name, removesSubtreeOf = 1 + #descendants },
		replacement = { id = new.id, name = new.name, takesName = keep_name and slot.name or new.name },
	}
	if opts.dryRun then
		plan.dryRun = true
		return plan
	end
	shared.despawnSubtree(old.id, LABEL)
	if slot.parent ~= nil and entity.exists(slot.parent) then
		new:setParent(slot.parent, { keepWorldTransform = false })
	elseif entity.getParent(new.id) ~= nil then
		new:unparent({ keepWorldTransform = false })
	end
	shared.setLocalPosition(new, slot.position)
	shared.setLocalRotation(new, slot.rotation)
	if opts.keepScale ~= false then
		shared.setLocalScale(new, slot.scale)
	end
	if keep_name then
		new.name = slot.name
	end
	if slot.synced then
		pcall(__native_entity.setSynced, new.id, true)
	end
	print(string.format("[entityOps.swap] '%s' (%s) -> '%s' (%s)", slot.name, old.id, plan.replacement.takesName, new.id))
	return plan
end

return M

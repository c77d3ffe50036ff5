--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

type Targets = shared.Targets
type Toggle = boolean | "toggle"
type ModifyOps = {
	delete: boolean?,
	enabled: Toggle?,
	hidden: Toggle?,
	temporary: Toggle?,
	parent: (string | shared.EntityRef)?,
	unparent: boolean?,
	keepWorldTransform: boolean?,
	rename: string?,
	components: { [string]: { [string]: any } }?,
}
type ModifyResult = { id: string, name: string, applied: { [string]: any } }

local OPS = { "delete", "enabled", "hidden", "temporary", "parent", "unparent", "keepWorldTransform", "rename", "components" }
local LABEL = "entityOps.modify"

local function flag(value, current)
	if value == "toggle" then
		return not current
	end
	return value == true
end

local function check_flag(ops, key)
	local value = ops[key]
	if value ~= nil and type(value) ~= "boolean" and value ~= "toggle" then
		error(string.format("%s: %s must be true, false or \"toggle\" (got %s)", LABEL, key, typeof(value)), 0)
	end
end

--!desc Deletes, enables or disables, hides or shows, marks temporary, reparents, unparents,
--!  renames, or sets component fields, over one or many entities. `delete` removes each entity
--!  with its subtree and excludes every other op; `enabled`, `hidden` and `temporary` take true,
--!  false or "toggle"; `keepWorldTransform` (default true) keeps a reparented entity where it
--!  stands. Every key, target, parent and component name is checked before anything changes.
--!  Use entityOps.transform to move entities and entityOps.addComponents to attach components.
--!arg targets an entity name, id, proxy, scene.find hit, an array of them or a scene.find query
--!arg ops { delete, enabled, hidden, temporary, parent, unparent, keepWorldTransform, rename, components }
--!return one { id, name, applied } record per entity, `applied` naming what changed
--!example tools.entityOps.modify("probe_3", { rename = "probe_main" })
--!example tools.entityOps.modify({ component = { "Light" } }, { components = { Light = { intensity = 0 } } })
function M.modify(targets: Targets, ops: ModifyOps): { ModifyResult }
	if type(ops) ~= "table" then
		error(LABEL .. ": ops table required — e.g. { hidden = true } or { delete = true }", 0)
	end
	shared.assertKeys(ops, OPS, LABEL, "ops")
	for _, key in ipairs({ "enabled", "hidden", "temporary" }) do
		check_flag(ops, key)
	end
	if ops.rename ~= nil and (type(ops.rename) ~= "string" or ops.rename == "") then
		error(LABEL .. ": rename must be a non-empty string (got " .. typeof(ops.rename) .. ")", 0)
	end
	local list = shared.resolveTargets(targets, LABEL)
	if ops.rename ~= nil and #list > 1 then
		error(LABEL .. ": rename applies to a single target — got " .. #list, 0)
	end
	if ops.parent ~= nil and ops.unparent ~= nil then
		error(LABEL .. ": pass either parent or unparent, not both", 0)
	end
	local parent = nil
	if ops.parent ~= nil then
		parent = shared.resolveEntity(ops.parent, LABEL)
	end
	local sets = nil
	if ops.components ~= nil then
		if type(ops.components) ~= "table" then
			error(LABEL .. ": components must be a table of { ComponentName = { field = value } }", 0)
		end
		sets = {}
		for name, fields in pairs(ops.components) do
			if type(fields) ~= "table" then
				error(string.format("%s: components.%s must be a table of field values", LABEL, tostring(name)), 0)
			end
			local names = {}
			for field in pairs(fields) do
				if type(field) ~= "string" then
					error(string.format("%s: components.%s must be a table of field values", LABEL, tostring(name)), 0)
				end
				table.insert(names, field)
			end
			table.sort(names)
			table.insert(sets, { name = shared.canonicalComponentName(name, LABEL), fields = fields, names = names })
		end
		table.sort(sets, function(a, b)
			return a.name < b.name
		end)
	end
	local keep = { keepWorldTransform = ops.keepWorldTransform ~= false }

	local results = {}
	for _, proxy in ipairs(list) do
		local applied = {}
		local id, name = proxy.id, proxy.name
		if ops.delete then
			applied.deleted = shared.despawnSubtree(id, LABEL)
		else
			if ops.enabled ~= nil then
				local value = flag(ops.enabled, __native_entity.active(id))
				__native_entity.setActive(id, value)
				applied.enabled = value
			end
			if ops.hidden ~= nil then
				local value = flag(ops.hidden, shared.isHidden(proxy))
				shared.setHidden(proxy, value)
				applied.hidden = value
			end
			if ops.temporary ~= nil then
				local value = flag(ops.temporary, __native_entity.temporary(id))
				__native_entity.setTemporary(id, value)
				applied.temporary = value
			end
			if parent ~= nil then
				if parent.id == id then
					error(string.format("%s: '%s' cannot be its own parent", LABEL, name), 0)
				end
				proxy:setParent(parent.id, keep)
				applied.parent = parent.id
			end
			if ops.unparent then
				proxy:unparent(keep)
				applied.unparented = true
			end
			if ops.rename ~= nil then
				proxy.name = ops.rename
				applied.renamed = ops.rename
				name = ops.rename
			end
			if sets ~= nil then
				local written = {}
				for _, set in ipairs(sets) do
					local current = proxy.component.get(set.name)
					if current == nil then
						error(
							string.format(
								"%s: '%s' carries no '%s' — entityOps.addComponents attaches one, and entityOps.component reports the fields a component type has",
								LABEL,
								name,
								set.name
							),
							0
						)
					end
					shared.writeFields(proxy, set.name, current, set.fields, LABEL)
					written[set.name] = set.names
				end
				applied.components = written
			end
		end
		table.insert(results, { id = id, name = name, applied = applied })
	end
	return results
end

return M

--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

type Rotation = { number } | { x: number, y: number, z: number, w: number } | { pitch: number, yaw: number, roll: number }
type SpawnComponents = { [string]: { [string]: any } }
type SpawnOpts = {
	name: string?,
	position: shared.Vector?,
	rotation: Rotation?,
	scale: (number | shared.Vector)?,
	temporary: boolean?,
	hidden: boolean?,
	synced: boolean?,
	attributes: { [string]: any }?,
}
type SpawnItem = {
	components: SpawnComponents?,
	name: string?,
	position: shared.Vector?,
	rotation: Rotation?,
	scale: (number | shared.Vector)?,
	temporary: boolean?,
	hidden: boolean?,
	synced: boolean?,
	attributes: { [string]: any }?,
}
type SpawnBatch = { defaults: SpawnItem?, items: { SpawnItem } }
type SpawnResult = { id: string, name: string, components: { string } }

local LABEL = "entityOps.spawn"
local OPTS = { "name", "position", "rotation", "scale", "temporary", "hidden", "synced", "attributes" }
local ITEM_KEYS = { "components", "name", "position", "rotation", "scale", "temporary", "hidden", "synced", "attributes" }

local function is_list_form(value)
	if type(value) ~= "table" then
		return false
	end
	local items = rawget(value, "items")
	return type(items) == "table" and (#items > 0 or next(items) == nil)
end

local function is_map(value)
	return type(value) == "table" and rawget(value, 1) == nil
end

-- Canonical component names with their data, every entry checked; `where` names the place
-- in messages ("components" or "item <n>").
local function canonical_components(components, where)
	local out, leaves, first = {}, {}, nil
	for name, data in pairs(components) do
		if type(data) ~= "table" then
			error(
				string.format(
					"%s: %s gives component '%s' a %s — each component maps to a { field = value } table",
					LABEL,
					where,
					tostring(name),
					typeof(data)
				),
				0
			)
		end
		local canonical = shared.canonicalComponentName(name, LABEL)
		out[canonical] = data
		table.insert(leaves, shared.leaf(canonical))
		first = first or shared.leaf(canonical)
	end
	table.sort(leaves)
	return out, leaves, first
end

-- Everything about one entity, checked and converted, before anything is created.
local function plan(components, opts, where)
	if opts.name ~= nil and (type(opts.name) ~= "string" or opts.name == "") then
		error(LABEL .. ": name must be a non-empty string (got " .. typeof(opts.name) .. ")", 0)
	end
	local canonical, leaves, first = canonical_components(components, where)
	local p = {
		components = canonical,
		leaves = leaves,
		name = opts.name or first or "entity",
		temporary = opts.temporary == true,
		hidden = opts.hidden == true,
		synced = opts.synced,
		attributes = opts.attributes,
	}
	if opts.attributes ~= nil and type(opts.attributes) ~= "table" then
		error(LABEL .. ": attributes must be a table of name = value", 0)
	end
	p.position = opts.position ~= nil and shared.readVector(opts.position, 0, LABEL .. ": position") or nil
	p.rotation = opts.rotation ~= nil and shared.toQuaternion(opts.rotation, LABEL .. ": rotation") or nil
	if opts.scale ~= nil then
		p.scale = type(opts.scale) == "number" and { opts.scale, opts.scale, opts.scale }
			or shared.readVector(opts.scale, 1, LABEL .. ": scale")
	end
	return p
end

local function make(p)
	local made
	if next(p.components) == nil then
		made = entity.spawn(p.name, { temporary = p.temporary, hidden = p.hidden })
		shared.setLocalPosition(made, p.position or { 0, 0, 0 })
		if p.rotation ~= nil then
			shared.setLocalRotation(made, p.rotation)
		end
		if p.scale ~= nil then
			shared.setLocalScale(made, p.scale)
		end
	else
		local handle = entity.template({
			components = p.components,
			temporary = p.temporary,
			hidden = p.hidden,
			attributes = p.attributes,
		})
		local ids = entity.instantiate(handle, 1, function()
			return { name = p.name, position = p.position or { 0, 0, 0 }, rotation = p.rotation, scale = p.scale }
		end)
		made = entity(ids[1])
	end
	if p.synced ~= nil then
		pcall(__native_entity.setSynced, made.id, p.synced == true)
	end
	return { id = made.id, name = p.name, components = p.leaves }
end

local function merge(defaults, item)
	local merged = {}
	for key, value in pairs(defaults) do
		merged[key] = value
	end
	for key, value in pairs(item) do
		merged[key] = value
	end
	local components = {}
	for name, data in pairs(defaults.components or {}) do
		components[name] = data
	end
	for name, data in pairs(item.components or {}) do
		components[name] = data
	end
	merged.components = components
	return merged
end

--!desc Spawns one entity from a component map and options, or many from one
--!  `{ defaults, items }` list whose every item is checked before the first is created (an
--!  item's keys win over the defaults; `components` merge per component). The name is `name`,
--!  else the leaf of the first component, else "entity"; positions are read positionally or by
--!  key; a rotation is a quaternion or { pitch, yaw, roll } degrees; a number scale is uniform.
--!  Use entityOps.fromAsset to spawn an asset and entityOps.duplicate to copy an entity.
--!arg components map of component name to its field table ({} for a bare entity), or the { defaults, items } list
--!arg opts { name, position, rotation, scale, temporary, hidden, synced, attributes }
--!return { id, name, components } with the sorted leaf names of the components; a list of them for the list form
--!example tools.entityOps.spawn({}, { name = "marker", position = { 0, 1, 0 } })
--!example tools.entityOps.spawn({ defaults = { components = { BoxCollider = {} }, scale = { 4, 2, 0.2 } }, items = { { name = "wall_n", position = { 0, 1, 5 } }, { name = "wall_s", position = { 0, 1, -5 }, rotation = { 0, 180, 0 } } } })
function M.spawn(components: SpawnComponents | SpawnBatch, opts: SpawnOpts?): SpawnResult | { SpawnResult }
	if is_list_form(components) then
		if opts ~= nil then
			error(LABEL .. ": the list form takes ONE argument — put each entity's own values in its items entry", 0)
		end
		shared.assertKeys(components, { "defaults", "items" }, LABEL, "the spawn list")
		local defaults = components.defaults
		if defaults == nil then
			defaults = {}
		end
		if type(defaults) ~= "table" then
			error(LABEL .. ": defaults must be a table of values every item inherits (got " .. typeof(defaults) .. ")", 0)
		end
		shared.assertKeys(defaults, ITEM_KEYS, LABEL, "defaults")
		if defaults.components ~= nil and not is_map(defaults.components) then
			error(LABEL .. ": defaults.components must be a { [ComponentName] = { field = value } } map", 0)
		end
		local items = components.items
		if #items == 0 then
			error(LABEL .. ": items is empty — pass one entry per entity to spawn", 0)
		end
		local plans = {}
		for index, item in ipairs(items) do
			if type(item) ~= "table" then
				error(
					string.format('%s: item %d must be a table — e.g. { name = "wall_n", position = { 0, 1, 0 } }', LABEL, index),
					0
				)
			end
			shared.assertKeys(item, ITEM_KEYS, LABEL, "item " .. index)
			if item.components ~= nil and not is_map(item.components) then
				error(string.format("%s: item %d.components must be a { [ComponentName] = { field = value } } map", LABEL, index), 0)
			end
			local merged = merge(defaults, item)
			table.insert(plans, plan(merged.components, merged, "item " .. index))
		end
		local out = {}
		for _, p in ipairs(plans) do
			table.insert(out, make(p))
		end
		return out
	end
	if type(components) ~= "table" or not is_map(components) then
		error(LABEL .. ": components must be a { [ComponentName] = { field = value } } map", 0)
	end
	if opts ~= nil and type(opts) ~= "table" then
		error(LABEL .. ': opts must be a table — e.g. { name = "lamp", position = { 0, 3, 0 } }', 0)
	end
	opts = opts or {}
	shared.assertKeys(opts, OPTS, LABEL, "opts")
	return make(plan(components, opts, "components"))
end

return M

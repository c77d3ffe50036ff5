--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

local OPTS = { "name", "position", "rotation", "scale", "temporary", "hidden", "synced", "attributes" }

local function leaf(name)
	return string.match(name, "([^%.:/]+)$") or name
end

--!desc Spawns one entity from a component map and options: the name is `name`, else the
--!  leaf of the first component, else "entity"; the position is read positionally or by key.
--!arg components map of component name to its field table ({} for a bare entity)
--!arg opts { name, position, rotation, scale, temporary, hidden, synced, attributes }
--!return { id, name, components } with the sorted leaf names of the components
--!example tools.entityOps.spawn({}, { name = "marker", position = { 0, 1, 0 } })
function M.spawn(components: { [string]: any }, opts: { [string]: any }?)
	if type(components) ~= "table" then
		error("entityOps.spawn: components must be a { [ComponentName] = { field = value } } map", 0)
	end
	if opts ~= nil and type(opts) ~= "table" then
		error('entityOps.spawn: opts must be a table — e.g. { name = "lamp", position = { 0, 3, 0 } }', 0)
	end
	opts = opts or {}
	shared.assertKeys(opts, OPTS, "entityOps.spawn", "opts")
	local names = {}
	for name, data in pairs(components) do
		if type(data) ~= "table" then
			error(
				string.format(
					"entityOps.spawn: components gives component '%s' a %s — each component maps to a { field = value } table",
					tostring(name),
					typeof(data)
				),
				0
			)
		end
		table.insert(names, leaf(tostring(name)))
	end
	table.sort(names)
	local name = opts.name or names[1] or "entity"
	local made = entity.spawn(name)
	if opts.position ~= nil and made.setLocalPosition then
		local p = opts.position
		made:setLocalPosition(p.x or p[1] or 0, p.y or p[2] or 0, p.z or p[3] or 0)
	end
	return { id = made.id, name = name, components = names }
end

return M

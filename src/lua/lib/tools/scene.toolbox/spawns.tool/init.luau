--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

local LABEL = "scene.spawns"
local FIELDS = { "team", "role", "maxPlayers", "spawnPolicy", "placement" }

local function spawn_field(id, field)
	local data = shared.componentData(id, "PlayerSpawn")
	return if data ~= nil then data[field] else nil
end

local function report(row)
	local state = nil
	pcall(function()
		state = require("@builtin::tools.entityOps.shared").transformState(entity(row.id))
	end)
	local out = {
		id = row.id,
		name = row.name,
		position = state and state.position or { 0, 0, 0 },
		rotation = state and state.eulerAngles or { 0, 0, 0 },
	}
	for _, field in ipairs(FIELDS) do
		out[field] = spawn_field(row.id, field)
	end
	local prototype = shared.refId(spawn_field(row.id, "prototype"))
	out.prototype = prototype
	local ok, exists = false, false
	if prototype ~= nil then
		ok, exists = pcall(entity.exists, prototype)
	end
	out.prototypeResolves = ok and exists == true
	if out.prototypeResolves then
		local named, name = pcall(__native_entity.name, prototype)
		out.prototypeName = if named then name else nil
	end
	return out
end

local listing = shared.listing

-- The spawn an action targets: by id or name, or the only one.
local function resolve_spawn(which)
	local rows = shared.rowsWithComponent("PlayerSpawn")
	if #rows == 0 then
		error(LABEL .. ': the scene has no PlayerSpawn — run scene.spawns("add") to place one', 0)
	end
	if which ~= nil then
		for _, row in ipairs(rows) do
			if row.id == which or row.name == which then
				return row
			end
		end
		error(string.format("%s: no PlayerSpawn matches '%s' — the scene has: %s", LABEL, tostring(which), listing(rows)), 0)
	end
	if #rows > 1 then
		error(string.format("%s: the scene has %d PlayerSpawns — pass opts.spawn to pick one: %s", LABEL, #rows, listing(rows)), 0)
	end
	return rows[1]
end

local entity_name = shared.entityName

-- Next to the existing spawns, else under "Spawns" (made when missing).
local function spawn_parent()
	for _, row in ipairs(shared.rowsWithComponent("PlayerSpawn")) do
		if row.parent ~= nil then
			return row.parent
		end
	end
	local found = shared.refId(entity.find("Spawns"))
	if found ~= nil then
		return found
	end
	return entity.spawn("Spawns").id
end

-- Each given option replaces its value; the rest stay as they are.
local function apply_options(proxy, opts, fresh)
	local ops = require("@builtin::tools.entityOps.shared")
	local current = nil
	pcall(function()
		current = proxy.component.get(shared.componentType("PlayerSpawn"))
	end)
	if current == nil then
		error(string.format("%s: '%s' carries no PlayerSpawn component", LABEL, entity_name(proxy.id)), 0)
	end
	if opts.position ~= nil then
		local p = opts.position
		local v = if type(p) == "table" and p.x ~= nil then { p.x, p.y or 0, p.z or 0 } else p
		if type(v) ~= "table" or type(v[1]) ~= "number" or type(v[2]) ~= "number" or type(v[3]) ~= "number" then
			error(LABEL .. ": position must be { x, y, z } (world units)", 0)
		end
		ops.setWorldPosition(proxy, v)
	end
	if opts.rotation ~= nil then
		ops.setWorldRotation(proxy, ops.toQuaternion(opts.rotation, LABEL))
	end
	local fields = {}
	if opts.prototype ~= nil and not fresh then
		fields.prototype = shared.resolvePrototype(opts.prototype, LABEL).id
	end
	for _, field in ipairs(FIELDS) do
		if opts[field] ~= nil then
			fields[field] = opts[field]
		end
	end
	if next(fields) ~= nil then
		ops.writeFields(proxy, shared.componentType("PlayerSpawn"), current, fields, LABEL)
	end
end

local function all_reports()
	local out = {}
	for _, row in ipairs(shared.rowsWithComponent("PlayerSpawn")) do
		table.insert(out, report(row))
	end
	return out
end

--!desc Reports the scene's PlayerSpawn entities (where a player's body lands and the way it
--!  faces), places one, reconfigures one or removes one with its subtree; a change saves the scene when it has somewhere to
--!  save to.
--!arg action "add", "set" or "remove"; omit it to read every spawn
--!arg opts { spawn?, position?, rotation? (Euler degrees), prototype?, team?, role?, maxPlayers?, spawnPolicy?, placement? }
--!return { spawns, added?, changed?, removed? = { id, name } }
--!example tools.scene.spawns()
function M.spawns(action: string?, opts: any)
	if action == nil then
		if opts ~= nil then
			error(LABEL .. ': opts need an action — pass "add", "set" or "remove" as the first argument', 0)
		end
		return { spawns = all_reports() }
	end
	if action ~= "add" and action ~= "set" and action ~= "remove" then
		error(string.format("%s: action must be \"add\", \"set\" or \"remove\" (got '%s')", LABEL, tostring(action)), 0)
	end
	shared.requireEditMode(LABEL)
	opts = if type(opts) == "table" then opts else {}
	if action == "add" then
		local prototype = shared.resolvePrototype(opts.prototype, LABEL)
		local proxy = entity.spawn(if type(opts.spawn) == "string" and opts.spawn ~= "" then opts.spawn else "Spawn")
		local ok, err = pcall(function()
			proxy:setParent(spawn_parent(), { keepWorldTransform = false })
			proxy.component.add(shared.componentType("PlayerSpawn"), { prototype = prototype.id })
			apply_options(proxy, opts, true)
		end)
		if not ok then
			-- A spawn without its component would read as nothing placed.
			pcall(entity.despawn, proxy.id)
			error(err, 0)
		end
		shared.saveActive()
		return { spawns = all_reports(), added = report({ id = proxy.id, name = entity_name(proxy.id) }) }
	end
	local row = resolve_spawn(opts.spawn)
	if action == "set" then
		apply_options(entity(row.id), opts, false)
		shared.saveActive()
		return { spawns = all_reports(), changed = report(row) }
	end
	shared.despawnSubtree(row.id, LABEL)
	shared.saveActive()
	return { spawns = all_reports(), removed = { id = row.id, name = row.name } }
end

return M

--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

local LABEL = "scene.spawns"
local FIELDS = { "team", "role", "maxPlayers", "spawnPolicy", "placement" }

local function spawn_field(id, field)
	local ok, value = pcall(function()
		local data = entity(id).component.get("PlayerSpawn")
		return type(data) == "table" and data[field] or nil
	end)
	return if ok then value else nil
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

local function listing(rows)
	local parts = {}
	for _, row in ipairs(rows) do
		table.insert(parts, string.format("%s (%s)", row.name, row.id))
	end
	return table.concat(parts, ", ")
end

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

local function all_reports()
	local out = {}
	for _, row in ipairs(shared.rowsWithComponent("PlayerSpawn")) do
		table.insert(out, report(row))
	end
	return out
end

--!desc Reports the scene's PlayerSpawn entities (where a player's body lands and the way it
--!  faces), or removes one with its subtree; a change saves the scene when it has somewhere to
--!  save to.
--!arg action "remove"; omit it to read every spawn
--!arg opts { spawn = <id or name> } picks the spawn when there are several
--!return { spawns, removed? = { id, name } }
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
	if action ~= "remove" then
		error(LABEL .. ': placing and reconfiguring spawns is not available in this engine build', 0)
	end
	local row = resolve_spawn(opts.spawn)
	shared.despawnSubtree(row.id, LABEL)
	shared.saveActive()
	return { spawns = all_reports(), removed = { id = row.id, name = row.name } }
end

return M

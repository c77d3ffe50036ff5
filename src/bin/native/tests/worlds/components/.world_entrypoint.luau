--!nocheck
-- Attaches component types from every place a world can define one, by every way a script
-- attaches a component. Every line it prints starts with "BIND " and is compared with
-- expected.txt, so nothing printed may depend on generated ids or timing.

local World = {}

local function say(...)
	local parts = {}
	for i = 1, select("#", ...) do
		table.insert(parts, tostring((select(i, ...))))
	end
	print("BIND " .. table.concat(parts, " "))
end

local function clean(message)
	return (tostring(message):gsub("^[^:]+:%d+: ", ""):gsub("ent_%x+", "<id>"))
end

-- Init data each type declares: the library's PlayerSpawn has a team, the world's types
-- read whatever they are given.
local function init_data(type, how)
	if type == "PlayerSpawn" then
		return { team = how }
	end
	return { how = how }
end

-- Each way of attaching answers the new entity, or raises.
local WAYS = {
	{
		"spawn",
		function(type, how)
			return entity.spawn({ name = type .. "_" .. how, components = { [type] = init_data(type, how) } })
		end,
	},
	{
		"add",
		function(type, how)
			local e = entity.spawn(type .. "_" .. how)
			e.component.add(type, init_data(type, how))
			return e
		end,
	},
	{
		"template",
		function(type, how)
			local handle = entity.template({ components = { [type] = init_data(type, how) } })
			return entity(entity.instantiate(handle, 1)[1])
		end,
	},
	{
		"tool",
		function(type, how)
			local answer = tools.use("entityOps", "spawn", { [type] = init_data(type, how) })
			if not answer.ok then
				error(answer.error, 0)
			end
			return entity(answer.value.id)
		end,
	},
}

-- Attaches `type` every way; answers the entities that were made, keyed by way.
local function attach_all(type, label)
	local made = {}
	for _, way in WAYS do
		local name, attach = way[1], way[2]
		local ok, result = pcall(attach, type, name)
		if ok then
			made[name] = result
		else
			say("attach", label, name, "error:", clean(result))
		end
	end
	return made
end

local function report(made, type, label)
	for _, way in WAYS do
		local e = made[way[1]]
		if e ~= nil then
			say("attached", label, way[1], e.component.has(type))
		end
	end
end

-- A type written into the world's files while it runs.
local BEACON = [[
local Beacon = {}
function Beacon.awake()
	print("BIND awake Beacon " .. tostring(self.data and self.data.how))
end
return Beacon
]]

-- The same type edited: its running instances take the new source.
local BEACON_EDITED = [[
local Beacon = {}
function Beacon.awake()
	print("BIND awake Beacon edited")
end
return Beacon
]]

function World.onWorldLoad()
	-- The compiled-in library's own type, the world library folder's and a world source type.
	local library = attach_all("PlayerSpawn", "library")
	local lib = attach_all("ShelfLamp", "lib")
	say("write", vfs.write("/vorn/source/components/Beacon.component/init.luau", BEACON))
	-- Until the written file has reached the world, no way may claim to have attached it.
	local early = attach_all("Beacon", "written-now")
	task.spawn(function()
		task.waitFrames(3)
		local written = attach_all("Beacon", "written")
		task.waitFrames(3)
		report(library, "PlayerSpawn", "library")
		report(lib, "ShelfLamp", "lib")
		report(early, "Beacon", "written-now")
		report(written, "Beacon", "written")
		say("rewrite", vfs.write("/vorn/source/components/Beacon.component/init.luau", BEACON_EDITED))
		task.waitFrames(3)
		say("done")
	end)
end

return World

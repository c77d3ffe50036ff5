--!nocheck
-- A world that drives each group of entity, component, module, file, task and version-control
-- bindings through a real engine run. Every line it prints starts with "BIND " and is compared
-- with expected.txt, so nothing printed may depend on generated ids or timing.

local World = {}

local function say(...)
	local parts = {}
	for i = 1, select("#", ...) do
		table.insert(parts, tostring((select(i, ...))))
	end
	print("BIND " .. table.concat(parts, " "))
end

-- Runs f protected and prints its results, or its error with the location prefix removed.
local function check(label, f)
	local results = table.pack(pcall(f))
	if not results[1] then
		local message = tostring(results[2]):gsub("^[^:]+:%d+: ", ""):gsub("ent_%x+", "<id>")
		say(label, "error:", message)
		return
	end
	local parts = {}
	for i = 2, results.n do
		table.insert(parts, tostring(results[i]))
	end
	say(label, table.unpack(parts))
end

local function near(a, b)
	return math.abs(a.x - b.x) <= 1e-5 and math.abs(a.y - b.y) <= 1e-5 and math.abs(a.z - b.z) <= 1e-5
end

local function round(v)
	local function r(n)
		return string.format("%.3f", n)
	end
	return r(v.x) .. "," .. r(v.y) .. "," .. r(v.z)
end

local function entities()
	local crate = entity.spawn("Crate", { position = { x = 1, y = 2, z = 3 }, scale = 2 })
	local table_ = entity.spawn({ name = "Table", position = { 10, 0, 0 }, rotation = { 0, 0.70710677, 0, 0.70710677 } })
	entity.spawn("enemy_1")
	entity.spawn("enemy_2")
	say("spawn", crate.id ~= table_.id, round(crate.position), round(crate.localScale))
	check("find by name", function()
		return entity.find("Crate") == crate, entity.find("Nobody") == nil
	end)
	check("find by glob", function()
		return #entity.findAll("enemy_*"), entity.find("enemy_?") ~= nil, #entity.findAll("enemy")
	end)
	check("exists", function()
		return entity.exists(crate), entity.exists(crate.id), entity.exists("ent_0000000000000000")
	end)
	check("entity by id", function()
		return entity(crate.id) == crate, entity("ent_0000000000000000") == nil
	end)
	check("exists by name", function()
		return entity.exists("Crate")
	end)

	-- Re-parenting keeps the world transform; the local one is re-expressed under the parent.
	local before = crate.position
	crate:setParent(table_)
	say("reparent", crate.parent == table_, near(crate.position, before), round(crate.localPosition))
	check("children", function()
		return #entity.getChildren(table_.id), entity.getParent(crate.id) == table_.id
	end)
	crate:unparent()
	say("unparent", crate.parent == nil, near(crate.position, before))
	crate:setParent(table_, { keepWorldTransform = false })
	say("reparent local", round(crate.localPosition), round(crate.position))
	crate:unparent()

	local doomed = entity.spawn("Doomed")
	entity.despawn(doomed)
	check("despawn", function()
		return entity.exists(doomed), entity.find("Doomed") == nil
	end)
	return crate
end

local function components(crate)
	__components.register("Spinner", [[
function init()
	print("BIND spinner init speed=" .. tostring(self.data and self.data.speed))
end
function onDestroy()
	print("BIND spinner destroyed")
end
]], "/vorn/source/components/Spinner.component/init.luau")
	check("component add", function()
		crate.component:add("Spinner", { speed = 3 })
		return crate.component:has("Spinner")
	end)
	check("spawn with components", function()
		local lamp = entity.spawn({ name = "Lamp", components = { Spinner = { speed = 7 } } })
		return lamp.component:has("Spinner")
	end)
	check("component add unknown", function()
		crate.component:add("NoSuchComponent", {})
	end)
	-- A copy starts from the fields its source holds at the call: the meter's init has raised
	-- its level from the 1 it was added with to 5, and the copy's init sees 5.
	__components.register("Gauge", [[
public = { level = { __vorn_field = true, kind = "number", default = 0 } }
function init()
	print("BIND gauge init level=" .. tostring(public.level))
	public.level = public.level + 4
end
]], "/vorn/source/components/Gauge.component/init.luau")
	local meter = entity.spawn("Meter")
	meter.component:add("Gauge", { level = 1 })
	entity.duplicate(meter)
end

local function modules()
	vfs.write("lib/helper.luau", "return { value = 42 }")
	vfs.write("lib/cycle_a.luau", "return require('.cycle_b')")
	vfs.write("lib/cycle_b.luau", "return require('.cycle_a')")
	check("require library", function()
		return type(require("@builtin::modules.jobs").register)
	end)
	check("require world", function()
		local helper = require("lib.helper")
		return helper.value, require("@local.source.lib.helper") == helper, require("/source/lib/helper.luau") == helper
	end)
	check("require cycle", function()
		return require("lib.cycle_a")
	end)
	check("require trusted", function()
		return require("/vorn/trusted/.entrypoint.luau")
	end)
	check("require outside", function()
		return require("/vorn/source/../../etc/passwd")
	end)
end

local function files()
	check("vfs write", function()
		return vfs.write("notes/a.txt", "hello"), vfs.read("notes/a.txt")
	end)
	check("vfs no clobber", function()
		return vfs.write("notes/a.txt", "again", { overwrite = false })
	end)
	check("vfs move", function()
		return vfs.move("notes/a.txt", "notes/b.txt"), vfs.exists("notes/a.txt"), vfs.read("notes/b.txt")
	end)
	check("vfs mkdir", function()
		return vfs.mkdir("notes/sub")
	end)
	check("vfs list", function()
		local names = {}
		for _, item in vfs.list("/vorn/source/notes") do
			table.insert(names, item.name .. (if item.isDirectory then "/" else ""))
		end
		table.sort(names)
		return table.concat(names, ",")
	end)
	check("vfs remove", function()
		return vfs.remove("notes/b.txt"), vfs.exists("notes/b.txt")
	end)
	check("vfs sidecar", function()
		return vfs.write("notes/x.meta", "guid")
	end)
end

local function tasks()
	local order = {}
	local worker = task.spawn(function()
		table.insert(order, "spawn")
		task.waitFrames(1)
		return "worked"
	end)
	task.defer(function()
		table.insert(order, "defer")
	end)
	local victim = task.spawn(function()
		task.waitFrames(1)
		say("task cancelled one ran")
	end)
	task.cancel(victim)
	table.insert(order, "caller")
	say("task order now", table.concat(order, ","))
	say("task status", task.status(worker), task.status(victim))
	return worker, order
end

function World.onWorldLoad()
	local crate = entities()
	components(crate)
	modules()
	files()
	local worker, order = tasks()
	task.spawn(function()
		task.waitFrames(4)
		say("task order later", table.concat(order, ","))
		check("task result", function()
			return task.status(worker), task.result(worker)
		end)
		check("component live", function()
			return crate.component:has("Spinner"), crate.component("Spinner") ~= nil
		end)
		check("component add twice", function()
			crate.component:add("Spinner", { speed = 4 })
		end)
		crate.component:remove("Spinner")
		task.waitFrames(3)
		check("component removed", function()
			return crate.component:has("Spinner"), crate.component("Spinner") == nil
		end)
		-- Version control: a refused argument settles its promise with the check's message;
		-- an offline engine's router says why no command can reach the database.
		check("vcs refused", function()
			return task.await(__spacetime_vcs.add("x", "source/a.luau"))
		end)
		check("vcs queued", function()
			return task.await(__spacetime_vcs.add(5, "source/a.luau"))
		end)
		check("vcs status", function()
			return world.vcsStatus()
		end)
		-- World lifecycle: arguments are checked at the call, the rest comes back through the
		-- promise once the router has applied the command.
		check("world swap refused", function()
			return __world.swap("g", "yesterday")
		end)
		check("world create", function()
			return task.await(__world.create("mine", "Mine"))
		end)
		check("world swap", function()
			return task.await(__world.swap("0F8FAD5B-D9CB-469F-A165-70867728950E"))
		end)
		check("world swap bad guid", function()
			return task.await(__world.swap("not-a-guid"))
		end)
		check("live connected", function()
			return live.isConnected()
		end)
		say("done")
	end)
end

return World

--!nocheck
-- Component events in a real run: a Door declares its fields with Field and its events with
-- Event, a Listener subscribes with connect and once, the world subscribes and waits as
-- executed code, and the inspection calls and the runtime events view show who fires and who
-- listens.
-- Every line it prints starts with "BIND " and is compared with expected.txt, so nothing
-- printed may depend on generated ids or timing.

local World = {}

local function say(...)
	local parts = {}
	for i = 1, select("#", ...) do
		table.insert(parts, tostring((select(i, ...))))
	end
	print("BIND " .. table.concat(parts, " "))
end

local function clean(message)
	return (tostring(message):gsub("^[^:]+:%d+: ", ""))
end

-- Fires on its fourth frame (edited or played): once well, then with three payloads that do not fit, then the
-- payloadless event.
local DOOR = [[
local Door = {}
Door.public = {
	width = Field.number(2, Sync),
	label = Field.string("door", NoSync),
	size = Field.struct({ w = Field.number(1), h = Field.number(3) }, NoSync),
	span = Field.alias("width"),
	skin = Field.assetRef("material", nil, NoSync),
	area = computed(function(door)
		return door.width * door.size.h
	end),
}
Door.private = { frames = Field.number(0, Serialized) }
Door.events = {
	opened = Event({ by = Field.string(""), times = Field.number(0) }, Sync),
	slammed = Event(),
}

function Door.start()
	__shared_table("test.component_events").door = self.events
	print("BIND door fields " .. self.width .. " " .. self.label .. " " .. self.size.h .. " " .. private.frames .. " " .. self.area .. " " .. tostring(self.skin))
end

function Door.update(dt)
	private.frames += 1
	if private.frames ~= 4 then
		return
	end
	events.opened:fire({ by = "ann", times = 1 })
	for _, bad in { { by = 5, times = 1 }, { by = "bob" }, { by = "bob", times = 2, extra = true } } do
		local ok, err = pcall(function()
			events.opened:fire(bad)
		end)
		print("BIND door bad fire " .. tostring(ok) .. " " .. (tostring(err):gsub("^[^:]+:%d+: ", "")))
	end
	events.slammed:fire()
	events.opened:fire({ by = "cy", times = 2 })
end
Door.editorUpdate = Door.update

return Door
]]

-- The Door edited while it runs: `slammed` goes, `knocked` comes, `opened` stays and keeps its
-- subscribers and counts.
local DOOR_EDITED = [[
local Door = {}
Door.public = { width = Field.number(2, Sync) }
Door.private = { ticks = Field.number(0, NoSync) }
Door.events = {
	opened = Event({ by = Field.string(""), times = Field.number(0) }, Sync),
	knocked = Event(),
}

function Door.update(dt)
	private.ticks += 1
	if private.ticks == 4 then
		events.opened:fire({ by = "dee", times = 3 })
		events.knocked:fire()
	end
end
Door.editorUpdate = Door.update

return Door
]]

local LISTENER = [[
local Listener = {}
Listener.public = { heard = Field.number(0, NoSync) }

function Listener.update()
	if self.heard > 0 then
		return
	end
	local door = __shared_table("test.component_events").door
	if door == nil then
		return
	end
	self.heard = 1
	door.opened:connect(function(p)
		print("BIND listener connect opened " .. p.by .. " " .. p.times)
	end)
	door.slammed:once(function(p)
		print("BIND listener once slammed " .. tostring(p))
	end)
end
Listener.editorUpdate = Listener.update

return Listener
]]

-- Declarations the loader refuses, each with its reason in the log.
local BROKEN_ASSET = [[
local BrokenAsset = {}
BrokenAsset.public = { skin = Field.assetRef(nil, nil, NoSync) }
return BrokenAsset
]]
local BROKEN_EVENT = [[
local BrokenEvent = {}
BrokenEvent.events = { loaded = Event({ file = Field.resource("texture") }, Sync) }
return BrokenEvent
]]

local function count(list)
	local n = 0
	for _ in list do
		n += 1
	end
	return n
end

function World.onWorldLoad()
	say("write", vfs.write("/vorn/source/components/Door.component/init.luau", DOOR))
	say("write", vfs.write("/vorn/source/components/Listener.component/init.luau", LISTENER))
	vfs.write("/vorn/source/components/BrokenAsset.component/init.luau", BROKEN_ASSET)
	vfs.write("/vorn/source/components/BrokenEvent.component/init.luau", BROKEN_EVENT)
	task.spawn(function()
		task.waitFrames(3)
		entity.spawn({ name = "FrontDoor", components = { Door = {} } })
		entity.spawn({ name = "Ear", components = { Listener = {} } })
		entity.spawn({ name = "Broken", components = { BrokenAsset = {}, BrokenEvent = {} } })
		local door
		while door == nil do
			task.waitFrames(1)
			door = __shared_table("test.component_events").door
		end
		local world_sub = door.slammed:connect(function()
			say("world connect slammed")
		end)
		-- A component's tasks keep the game clock, which stands while the world is edited: the
		-- world's own task waits here.
		task.spawn(function()
			local p = door.opened:wait()
			say("world wait opened", p.by, p.times)
		end)
		local ok, err = pcall(function()
			door.opened:fire({ by = "x", times = 0 })
		end)
		say("facade fire", ok, clean(err))
		task.waitFrames(8)
		world_sub:disconnect()

		local publishers = __event_inspect_publishers()
		say("publishers", #publishers)
		local row = publishers[1]
		say("publisher", row.component, row.entityName, row.instance == row.instance and type(row.instance))
		say("opened", row.events.opened.sync, row.events.opened.fires, row.events.opened.remoteFires, #row.events.opened.subscribers, type(row.events.opened.lastFiredMs))
		say("slammed", row.events.slammed.sync, row.events.slammed.fires, #row.events.slammed.subscribers)
		for _, sub in __event_inspect_list() do
			say(
				"subscription",
				sub.event,
				sub.kind,
				sub.origin.kind,
				sub.origin.instanceId ~= nil,
				(string.gsub(sub.origin.source, ":%d+$", ":<line>")),
				sub.deliveries,
				sub.connected,
				sub.cancelled,
				type(sub.createdMs),
				type(sub.lastDeliveredMs)
			)
		end
		local first = __event_inspect_list()[1]
		say("get", __event_inspect_get(first.id).id == first.id, __event_inspect_get("sub_none"))

		local state = vfs.read("/vorn/runtime/events/STATE")
		say("view state", (state:gsub("%s+", " ")))
		say("view publishers", count(vfs.list("/vorn/runtime/events/publishers")))
		local meta = vfs.read("/vorn/runtime/events/publishers/" .. row.instance .. "/meta.json")
		say("view publisher", meta:find('"instance": "' .. row.instance .. '"', 1, true) ~= nil, meta:find('"entityName": "FrontDoor"', 1, true) ~= nil)
		local sub_meta = vfs.read("/vorn/runtime/events/subscriptions/" .. first.id .. "/meta.json")
		say("view subscription", sub_meta:find('"instanceId":', 1, true) ~= nil, sub_meta:find('"createdMs":', 1, true) ~= nil, sub_meta:find('"lastDeliveredMs":', 1, true) ~= nil)

		say("rewrite", vfs.write("/vorn/source/components/Door.component/init.luau", DOOR_EDITED))
		task.waitFrames(10)
		local reloaded = __event_inspect_publishers()[1]
		say("reloaded same instance", reloaded.instance == row.instance)
		for _, name in { "opened", "slammed", "knocked" } do
			local event = reloaded.events[name]
			say("reloaded", name, event and event.fires, event and #event.subscribers)
		end
		for _, sub in __event_inspect_list() do
			say("kept subscription", sub.event, sub.kind, sub.connected)
		end

		-- The publisher goes: its row, and the rows of the subscriptions to it, go with it.
		entity(reloaded.entityId):despawn()
		task.waitFrames(3)
		say("after despawn", #__event_inspect_publishers(), #__event_inspect_list())
		say("view after despawn", (vfs.read("/vorn/runtime/events/STATE"):gsub("%s+", " ")))
		say("done")
	end)
end

return World

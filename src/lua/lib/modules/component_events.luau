--!nocheck
-- The live events of component instances. For each instance with declared events the engine
-- asks `setup` (or `setupReload` after a hot reload) for three tables: the private signals,
-- the emitter the owner fires through (`events.hit:fire(payload)`) and the facade every other
-- script subscribes through (`other.events.hit:connect(fn)`, `:once(fn)`, `:wait()`).
-- Every subscription and fire is reported to the engine's inspection registry.

local M = {}

-- Payload kinds whose Luau type a fire can check.
local PRIMITIVE_TYPES = { number = "number", string = "string", bool = "boolean" }

-- Signals of the live instances, by instance id, for fires received from peers.
local signals_by_instance = {}

local function call_global(name, ...)
	local fn = rawget(_G, name)
	if type(fn) == "function" then
		return fn(...)
	end
	return nil
end

local function report(message)
	local log = rawget(_G, "log")
	if type(log) == "table" and type(log.error) == "function" then
		log.error(message)
	else
		print(message)
	end
end

-- ---- Payload checks ---------------------------------------------------------------------

-- The reason the payload does not fit the event's declared members, or nil.
local function payload_problem(signal, payload)
	local declared = signal.payload
	if payload == nil then
		for member in declared do
			return string.format("missing payload member '%s'", member)
		end
		return nil
	end
	if type(payload) ~= "table" then
		return "the payload must be a table, got " .. typeof(payload)
	end
	for member, spec in declared do
		local value = payload[member]
		if value == nil then
			return string.format("missing payload member '%s'", member)
		end
		local expected = PRIMITIVE_TYPES[spec.kind]
		if expected ~= nil and type(value) ~= expected then
			return string.format("payload member '%s' must be a %s, got %s", member, spec.kind, typeof(value))
		end
	end
	for member in payload do
		if type(member) ~= "string" or declared[member] == nil then
			return string.format("'%s' is not a declared payload member", tostring(member))
		end
	end
	return nil
end

-- ---- Signals ----------------------------------------------------------------------------

local function disconnect(connection, cancelled)
	if not connection.connected then
		return
	end
	connection.connected = false
	local list = connection.signal.connections
	for i, other in list do
		if other == connection then
			table.remove(list, i)
			break
		end
	end
	if connection.subId ~= nil then
		call_global("__event_track_disconnect", connection.subId, cancelled == true)
	end
end

-- Runs every subscriber connected when the fire began; a failing subscriber is reported and
-- the others still run.
local function dispatch(signal, payload)
	local snapshot = table.clone(signal.connections)
	for _, connection in snapshot do
		if connection.connected then
			if connection.once then
				disconnect(connection)
			end
			local ok, err = pcall(connection.fn, payload)
			if not ok then
				report(string.format("[events] subscriber of '%s' failed: %s", signal.name, tostring(err)))
			end
		end
	end
end

local function new_signal(name, spec, instance_id, entity_id)
	return {
		name = name,
		sync = spec.sync == true,
		payload = spec.payload or {},
		instanceId = instance_id,
		entityId = entity_id,
		connections = {},
	}
end

-- ---- Subscribing ------------------------------------------------------------------------

-- Who subscribes: the component instance whose code made the call, or executed code; and
-- where, as "chunk:line". `level` is the caller's stack level as seen from here.
local function origin_of(level)
	local source, line = debug.info(level + 1, "sl")
	local where = string.format("%s:%d", tostring(source or "?"), line or 0)
	local env = getfenv(level + 1)
	local me = if type(env) == "table" then rawget(env, "self") else nil
	if me ~= nil then
		local got, instance = pcall(function()
			return me.instanceId
		end)
		local _, entity_id = pcall(function()
			return me.entityId
		end)
		if got and type(instance) == "string" and instance ~= "" then
			return "component", if type(entity_id) == "string" then entity_id else nil, instance, where
		end
	end
	return "execute", nil, nil, where
end

local function subscribe(signal, fn, kind, once, level)
	if type(fn) ~= "function" then
		error(string.format("events.%s:%s expects a function, got %s", signal.name, kind, typeof(fn)), level + 1)
	end
	local connection = { signal = signal, fn = fn, once = once, connected = true }
	local origin_kind, origin_entity, origin_instance, source = origin_of(level + 1)
	connection.subId = call_global(
		"__event_track_subscribe",
		signal.instanceId or "",
		signal.name,
		kind,
		origin_kind,
		origin_entity,
		origin_instance,
		source
	)
	table.insert(signal.connections, connection)
	local handle = {}
	function handle:disconnect()
		disconnect(connection)
	end
	handle.Disconnect = handle.disconnect
	function handle:isConnected()
		return connection.connected
	end
	return handle
end

-- The subscribe-only view of one signal.
local function facade_entry(signal)
	local entry = {}
	function entry:connect(fn)
		return subscribe(signal, fn, "connect", false, 2)
	end
	function entry:once(fn)
		return subscribe(signal, fn, "once", true, 2)
	end
	-- Waits (in a task) for the next fire and answers its payload.
	function entry:wait()
		local fired, got = false, nil
		subscribe(signal, function(payload)
			fired, got = true, payload
		end, "wait", true, 2)
		while not fired do
			task.waitFrames(1)
		end
		return got
	end
	return table.freeze(entry)
end

-- The owner's view of one signal.
local function emitter_entry(signal)
	local entry = {}
	function entry:fire(payload)
		local problem = payload_problem(signal, payload)
		if problem ~= nil then
			error(string.format("events.%s:fire: %s", signal.name, problem), 2)
		end
		-- Counted before dispatch, so a subscriber that disconnects inside still counts it.
		if signal.instanceId ~= nil and signal.instanceId ~= "" then
			call_global("__event_track_fire", signal.instanceId, signal.name)
		end
		dispatch(signal, payload)
		if signal.sync and signal.instanceId ~= nil and signal.instanceId ~= "" and signal.entityId ~= nil and signal.entityId ~= "" then
			call_global("__sync_event_broadcast", signal.instanceId, signal.entityId, signal.name, payload)
		end
	end
	return table.freeze(entry)
end

local function views_of(signals)
	local emitter, facade = {}, {}
	for name, signal in signals do
		emitter[name] = emitter_entry(signal)
		facade[name] = facade_entry(signal)
	end
	return table.freeze(emitter), table.freeze(facade)
end

-- ---- The engine's calls -----------------------------------------------------------------

function M.setup(schema, instance_id, entity_id)
	local signals = {}
	for name, spec in schema or {} do
		signals[name] = new_signal(name, spec, instance_id, entity_id)
	end
	if type(instance_id) == "string" and instance_id ~= "" then
		signals_by_instance[instance_id] = signals
	end
	local emitter, facade = views_of(signals)
	return { signals = signals, emitter = emitter, facade = facade }
end

-- The same signal table, made to match the new declarations: surviving events keep their
-- subscribers, removed ones are disconnected, new ones start empty.
function M.setupReload(signals, schema, instance_id, entity_id)
	schema = schema or {}
	for name, signal in signals do
		if schema[name] == nil then
			for _, connection in table.clone(signal.connections) do
				disconnect(connection)
			end
			signals[name] = nil
		end
	end
	for name, spec in schema do
		local signal = signals[name]
		if signal == nil then
			signals[name] = new_signal(name, spec, instance_id, entity_id)
		else
			signal.sync = spec.sync == true
			signal.payload = spec.payload or {}
			signal.instanceId = instance_id
			signal.entityId = entity_id
		end
	end
	if type(instance_id) == "string" and instance_id ~= "" then
		signals_by_instance[instance_id] = signals
	end
	local emitter, facade = views_of(signals)
	return { signals = signals, emitter = emitter, facade = facade }
end

-- The instance goes: every subscription to its events ends.
function M.teardown(signals)
	if type(signals) ~= "table" then
		return
	end
	for _, signal in signals do
		for _, connection in table.clone(signal.connections) do
			disconnect(connection)
		end
		if signal.instanceId ~= nil and signals_by_instance[signal.instanceId] == signals then
			signals_by_instance[signal.instanceId] = nil
		end
	end
end

-- A fire received from a peer: delivered to the local subscribers only, never sent on.
function M.dispatchRemote(instance_id, event_name, payload)
	local signals = signals_by_instance[instance_id]
	local signal = signals and signals[event_name]
	if signal == nil then
		return false
	end
	call_global("__event_track_fire", instance_id, event_name, true)
	dispatch(signal, payload)
	return true
end

return M

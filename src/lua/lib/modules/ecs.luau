--!nocheck
-- Native components as scripts name them. Reflection knows a native component's fields only
-- under their snake_case names; scripts use camelCase. Each name map pairs a script name with its
-- native field, and every call here translates on the way in and on the way out, so nothing
-- below this layer ever sees a camelCase key (the native side would silently ignore it).

local ecs = {}

local function name_map(fields)
	local to_script = {}
	for script_name, native_name in fields do
		to_script[native_name] = script_name
	end
	return { to_native = fields, to_script = to_script }
end

local NameMaps = {
	AudioSource = name_map({
		clip = "clip",
		bytesHandle = "bytes_handle",
		streaming = "streaming",
		sourceType = "source_type",
		volume = "volume",
		pitch = "pitch",
		looping = "looping",
		spatial = "spatial",
		maxDistance = "max_distance",
		rolloff = "rolloff",
		state = "state",
		autoplay = "autoplay",
		channel = "channel",
	}),
	AudioListener = name_map({ active = "active" }),
}

ecs.nameMaps = NameMaps

local function name_map_of(component, caller)
	if type(component) ~= "string" or component == "" then
		error("ecs." .. caller .. ": component name must be a non-empty string", 3)
	end
	return NameMaps[component]
end

-- Script-named data to native-named data. A key the name map does not list passes unchanged,
-- so native names keep working and components without a map reach the engine as written.
function ecs.toNative(component, data)
	local s = name_map_of(component, "toNative")
	if type(data) ~= "table" then
		return {}
	end
	local out = {}
	for key, value in data do
		local native = s and type(key) == "string" and s.to_native[key] or key
		out[native] = value
	end
	return out
end

-- Native-named data (as the engine reports it) to script names.
function ecs.toScript(component, data)
	local s = name_map_of(component, "toScript")
	if type(data) ~= "table" then
		return data
	end
	local out = {}
	for key, value in data do
		local script = s and type(key) == "string" and s.to_script[key] or key
		out[script] = value
	end
	return out
end

local function field_of(component, field, caller)
	local s = name_map_of(component, caller)
	if type(field) ~= "string" or field == "" then
		error("ecs." .. caller .. ": field name must be a non-empty string", 3)
	end
	return s and s.to_native[field] or field
end

local function entity_id(target)
	if type(target) == "table" then
		return rawget(target, "id") or target.id
	end
	return target
end

-- ecs.add(entity, "AudioSource", { maxDistance = 10 }): inserts the native component; the
-- promise settles as __native.insert's does.
function ecs.add(target, component, data)
	name_map_of(component, "add")
	return __native.insert(entity_id(target), component, ecs.toNative(component, data))
end

-- The same at once, raising on any failure.
function ecs.addSync(target, component, data)
	name_map_of(component, "addSync")
	return __native.insertSync(entity_id(target), component, ecs.toNative(component, data))
end

-- One field by its script name; nil when the entity, component or field is missing.
function ecs.getField(target, component, field)
	local native = field_of(component, field, "getField")
	return entity.batchRead({ entity_id(target) }, component, native)[1]
end

-- Writes one field by its script name; true when the entity's component took the value.
function ecs.setField(target, component, field, value)
	local native = field_of(component, field, "setField")
	return entity.batchWrite({ entity_id(target) }, component, native, { value }) > 0
end

-- The whole component under script names, or nil when the entity does not carry it.
function ecs.get(target, component)
	name_map_of(component, "get")
	local data = entity.batchRead({ entity_id(target) }, component)[1]
	if type(data) ~= "table" then
		return nil
	end
	return ecs.toScript(component, data)
end

-- ecs.AudioSource{ ... }: a native component value for entity.template / entity.instantiate.
for name in NameMaps do
	ecs[name] = function(data)
		return { __ecsRust = name, __ecsData = ecs.toNative(name, data) }
	end
end

return ecs

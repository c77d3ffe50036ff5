--!nocheck
-- How component modules declare their fields and events. A `public` or `private` entry built
-- by a `Field` constructor is a descriptor the component loader reads once: it learns the
-- field's kind, default and replication mode from it and puts the default in its place. An
-- `events` entry built by `Event` declares an event the component fires and others subscribe to.
--
--   MyThing.public = { speed = Field.number(5, Sync), mesh = Field.assetRef("mesh", nil, NoSync) }
--   MyThing.private = { hits = Field.number(0, Serialized) }
--   MyThing.events = { hit = Event({ amount = Field.number(0) }, Sync) }

local M = {}

-- Replication modes, given after a constructor's default. Sync replicates the field to peers;
-- Serialized (private fields only) saves the field with the scene; NoSync is neither.
local Sync = table.freeze({ __vorn_field_mode = "Sync" })
local NoSync = table.freeze({ __vorn_field_mode = "NoSync" })
local Serialized = table.freeze({ __vorn_field_mode = "Serialized" })
M.Sync, M.NoSync, M.Serialized = Sync, NoSync, Serialized

local function is_mode(value)
	return type(value) == "table" and rawget(value, "__vorn_field_mode") ~= nil
end

-- The descriptor of a field of `kind`, with the modes given from argument `first` on.
local function descriptor(constructor, kind, default, first, ...)
	local d = { __vorn_field = true, kind = kind, default = default, sync = false, serialized = false }
	for i = first, select("#", ...) do
		local mode = select(i, ...)
		if mode ~= nil then
			if not is_mode(mode) then
				error(
					string.format("Field.%s: the mode must be Sync, NoSync or Serialized, got %s", constructor, typeof(mode)),
					3
				)
			end
			local name = rawget(mode, "__vorn_field_mode")
			if name == "Sync" then
				d.sync = true
			elseif name == "Serialized" then
				d.serialized = true
			end
		end
	end
	return d
end

-- Kinds declared as Field.<kind>(default, mode...).
for _, kind in { "number", "string", "bool", "vec2", "vec3", "quat", "color", "table", "entityRef" } do
	M[kind] = function(default, ...)
		return descriptor(kind, kind, default, 1, ...)
	end
end

-- A text option as the loader reads it; anything else is left out, and the loader says what is
-- missing.
local function text_option(value)
	return if type(value) == "string" and value ~= "" then value else nil
end

-- Field.assetRef(category, default, mode...): a reference to an asset of the category.
function M.assetRef(category, default, ...)
	local d = descriptor("assetRef", "assetRef", default, 1, ...)
	d.category = text_option(category)
	return d
end

-- Field.resource(category, default, mode...): a reference to a resource file of the category.
function M.resource(category, default, ...)
	local d = descriptor("resource", "resource", default, 1, ...)
	d.category = text_option(category)
	return d
end

-- Field.componentRef(componentType, default, mode...): a component of that type on some entity.
function M.componentRef(componentType, default, ...)
	local d = descriptor("componentRef", "componentRef", default, 1, ...)
	d.componentType = text_option(componentType)
	return d
end

-- Field.struct({ member = Field.<kind>(...), ... }, mode...): a table of named members; its
-- default is built from the members' defaults.
function M.struct(fields, ...)
	if type(fields) ~= "table" then
		error("Field.struct: the first argument must be a table of member descriptors, got " .. typeof(fields), 2)
	end
	local d = descriptor("struct", "struct", nil, 1, ...)
	d.fields = fields
	return d
end

-- Field.list(Field.<kind>(...), mode...): a list whose elements are all of one kind; its
-- default is empty.
function M.list(element, ...)
	if type(element) ~= "table" or not rawget(element, "__vorn_field") then
		error("Field.list: the first argument must be the element's Field descriptor, got " .. typeof(element), 2)
	end
	local d = descriptor("list", "list", nil, 1, ...)
	d.element = element
	return d
end

-- Field.alias("target", ...): another name for public fields of this component.
function M.alias(...)
	local targets = {}
	for i = 1, select("#", ...) do
		local target = select(i, ...)
		if type(target) == "string" then
			table.insert(targets, target)
		end
	end
	return { __vorn_field = true, kind = "alias", aliasTargets = targets }
end

-- Event(payload?, syncMode?): a declared event; `payload` maps member names to Field
-- descriptors. Event(Sync) declares a synced event without payload.
function M.Event(payload, mode)
	if mode == nil and is_mode(payload) then
		payload, mode = nil, payload
	end
	if payload ~= nil and type(payload) ~= "table" then
		error("Event: the payload must be a table of member descriptors, got " .. typeof(payload), 2)
	end
	if mode ~= nil and not is_mode(mode) then
		error("Event: the mode must be Sync or NoSync, got " .. typeof(mode), 2)
	end
	return { __vorn_event = true, payload = payload or {}, sync = mode == Sync }
end

-- computed(fn): a read-only public field whose value is fn(self) at every read. The field holds
-- a marker text; the engine finds the getter by that text in a registry it keeps off `_G`.
local computed_getters = {}
local bind = rawget(_G, "__bind_computed_registry")
if type(bind) == "function" then
	bind(computed_getters)
end

function M.computed(fn)
	if type(fn) ~= "function" then
		error("computed: expected a function, got " .. typeof(fn), 2)
	end
	local marker = "__vorn_computed__" .. tostring(fn)
	computed_getters[marker] = fn
	return marker
end

-- The Field table as components see it: the constructors only.
local Field = {}
for name, value in M do
	if type(value) == "function" and name ~= "Event" and name ~= "computed" then
		Field[name] = value
	end
end
M.Field = table.freeze(Field)

return M

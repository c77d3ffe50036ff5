--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

type ComponentInspectOpts = { on: (string | shared.EntityRef)? }
type FieldInfo = {
	name: string,
	type: string,
	value: any?,
	accepts: string?,
	acceptsBy: ("category" | "contract" | "tag" | "componentType")?,
	error: string?,
}
type EventInfo = { name: string, payload: { { name: string, type: string } }, sync: boolean }
type ComponentInfo = {
	identity: string,
	description: string?,
	builtin: boolean?,
	executionOrder: number?,
	hooks: { string },
	fields: { FieldInfo },
	methods: { string },
	events: { EventInfo },
	assetFields: { [string]: string },
	source: string?,
}

local LABEL = "entityOps.component"
local OPTS = { "on" }

local function strip_quotes(text)
	local inner = string.match(text, '^"(.*)"$') or string.match(text, "^'(.*)'$")
	return inner or text
end

local function live_value(value, field_type)
	if type(value) == "function" then
		return nil
	end
	if type(value) ~= "table" then
		return value
	end
	if field_type == "resource" or field_type == "assetRef" then
		return {
			__ref = value.__ref or value.guid,
			identity = value.identity,
			name = value.name,
			type = value.type or value.category,
		}
	end
	if field_type == "entityRef" then
		return value.id
	end
	local ok, plain = pcall(table.clone, value)
	return ok and plain or nil
end

--!desc Reports a component type: its identity, source path, fields (name, type, declared
--!  default), methods, hooks, events and asset fields where the engine describes them; with
--!  `on`, each field's value is the live value on that entity. Use entityOps.modify
--!  { components = ... } to change the values.
--!arg componentType a component name, identity or path
--!arg opts { on } — an entity name, id or proxy whose live values are read
--!return { identity, description, builtin, executionOrder, hooks, fields, methods, events, assetFields, source }
--!example tools.entityOps.component("Light", { on = "lamp" })
function M.component(componentType: string, opts: ComponentInspectOpts?): ComponentInfo
	if type(componentType) ~= "string" or componentType == "" then
		error(LABEL .. ": componentType must be a component name / identity / path", 0)
	end
	if opts ~= nil and type(opts) ~= "table" then
		error(LABEL .. ": opts must be a table — e.g. { on = \"lamp\" }", 0)
	end
	opts = opts or {}
	shared.assertKeys(opts, OPTS, LABEL, "opts")
	local ref = shared.tryResolve(componentType, "component")
	if ref == nil then
		local canonical_ok, canonical = pcall(shared.canonicalComponentName, componentType, LABEL)
		if canonical_ok then
			ref = shared.tryResolve(canonical, "component")
		end
	end
	if ref == nil then
		error(LABEL .. ": no component matches '" .. componentType .. "' — asset.list(\"component\") enumerates the registered components", 0)
	end
	local detail = {}
	local api = shared.assetApi()
	local inspect = api and rawget(api, "inspect")
	if type(inspect) == "function" then
		local inspected_ok, inspected = pcall(inspect, ref)
		if inspected_ok and type(inspected) == "table" and type(inspected.detail) == "table" then
			detail = inspected.detail
		end
	end
	local info = {
		identity = detail.identity or ref.identity or componentType,
		description = detail.description,
		executionOrder = detail.executionOrder,
		hooks = detail.hooks or {},
		fields = {},
		methods = {},
		events = detail.events or {},
		assetFields = detail.assetFields or {},
		source = ref.path,
	}
	if type(ref.getInfo) == "function" then
		local info_ok, about = pcall(ref.getInfo, ref)
		if info_ok and type(about) == "table" then
			info.builtin = about.builtin
		end
	end
	for _, method in ipairs(detail.methods or {}) do
		table.insert(info.methods, method)
	end
	table.sort(info.methods)
	for _, field in ipairs(detail.fields or {}) do
		local row = { name = field.name, type = field.type, value = field.default }
		if type(field.accepts) == "string" then
			row.accepts = strip_quotes(field.accepts)
			row.acceptsBy = field.acceptsBy
		end
		table.insert(info.fields, row)
	end
	if opts.on ~= nil then
		local target = shared.resolveEntity(opts.on, LABEL)
		local leaf = shared.leaf(info.identity)
		local live = target.component.get(leaf)
		if live == nil then
			error(string.format("%s: entity '%s' has no '%s' component to read", LABEL, target.name, leaf), 0)
		end
		if #info.fields == 0 and type(live) == "table" then
			-- Without a declared field list, the live data names the fields.
			local names = {}
			for key in pairs(live) do
				if type(key) == "string" then
					table.insert(names, key)
				end
			end
			table.sort(names)
			for _, name in ipairs(names) do
				table.insert(info.fields, { name = name, type = typeof(live[name]) })
			end
		end
		for _, row in ipairs(info.fields) do
			local read_ok, value = pcall(function()
				return live[row.name]
			end)
			if read_ok then
				row.value = live_value(value, row.type)
			else
				row.value = nil
				row.error = tostring(value)
			end
		end
	end
	return info
end

return M

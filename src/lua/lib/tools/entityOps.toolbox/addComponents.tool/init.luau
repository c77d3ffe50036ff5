--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

type Targets = shared.Targets
type ComponentSpec = { name: string, data: { [string]: any }? }
type Components = string | { string | ComponentSpec } | { [string]: { [string]: any } }
type AddComponentsOpts = { create: boolean? }
type AddResult = { id: string, name: string, added: { string }, created: true? }

local LABEL = "entityOps.addComponents"
local OPTS = { "create" }

local function normalise(components)
	local entries = {}
	if type(components) == "string" then
		table.insert(entries, { name = components })
	elseif type(components) == "table" then
		local count = #components
		for index = 1, count do
			local entry = components[index]
			if type(entry) == "string" then
				table.insert(entries, { name = entry })
			elseif type(entry) == "table" and type(entry.name) == "string" then
				if entry.data ~= nil and type(entry.data) ~= "table" then
					error(LABEL .. ": array entries must be component names or { name, data } records", 0)
				end
				table.insert(entries, { name = entry.name, data = entry.data })
			else
				error(LABEL .. ": array entries must be component names or { name, data } records", 0)
			end
		end
		local keyed = {}
		for key, data in pairs(components) do
			if type(key) == "string" then
				if type(data) ~= "table" then
					error(LABEL .. ": array entries must be component names or { name, data } records", 0)
				end
				table.insert(keyed, key)
			elseif type(key) ~= "number" or key < 1 or key > count or key % 1 ~= 0 then
				error(LABEL .. ": array entries must be component names or { name, data } records", 0)
			end
		end
		table.sort(keyed)
		for _, key in ipairs(keyed) do
			table.insert(entries, { name = key, data = components[key] })
		end
	end
	if #entries == 0 then
		error(LABEL .. ": no components given — pass a name, an array of names, or { Name = dataTable }", 0)
	end
	return entries
end

--!desc Attaches every named component, with its setup data, to every target; with
--!  `create = true` a name that matches no entity becomes a fresh root entity. Every name is
--!  resolved before any entity changes. Use entityOps.removeComponents to detach and
--!  entityOps.modify to change fields of components already attached.
--!arg targets an entity name, id, proxy, scene.find hit, an array of them or a scene.find query
--!arg components a name, an array of names or { name, data } records, or a { Name = dataTable } map
--!arg opts { create }
--!return one { id, name, added, created } record per entity
--!example tools.entityOps.addComponents("crate", { Model = { model = "cube" } })
function M.addComponents(targets: Targets, components: Components, opts: AddComponentsOpts?): { AddResult }
	if opts ~= nil and type(opts) ~= "table" then
		error(LABEL .. ": opts must be a table — e.g. { create = true }", 0)
	end
	opts = opts or {}
	shared.assertKeys(opts, OPTS, LABEL, "opts")
	local entries = normalise(components)
	for _, entry in ipairs(entries) do
		entry.name = shared.canonicalComponentName(entry.name, LABEL)
	end
	local list = {}
	if shared.isQuery(targets) then
		for _, proxy in ipairs(shared.resolveTargets(targets, LABEL)) do
			table.insert(list, { proxy = proxy })
		end
	else
		for _, target in ipairs(shared.toList(targets)) do
			if opts.create == true and type(target) == "string" and target ~= "" and entity.find(target) == nil then
				table.insert(list, { name = target })
			else
				table.insert(list, { proxy = shared.resolveEntity(target, LABEL) })
			end
		end
	end
	if #list == 0 then
		error(LABEL .. ": no targets given — pass an entity name/id or an array of them", 0)
	end
	local out = {}
	for _, row in ipairs(list) do
		local proxy = row.proxy or entity.spawn(row.name)
		local added = {}
		for _, entry in ipairs(entries) do
			proxy.component.add(entry.name, entry.data)
			table.insert(added, entry.name)
		end
		table.insert(out, { id = proxy.id, name = proxy.name, added = added, created = row.proxy == nil or nil })
	end
	return out
end

return M

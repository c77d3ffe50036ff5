--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

type Targets = shared.Targets
type Components = string | { string }
type RemoveResult = { id: string, name: string, removed: { string }, absent: { string } }

local LABEL = "entityOps.removeComponents"

--!desc Detaches components and reports per entity what was removed and what it never carried.
--!  Every name is resolved (leaf, identity, path or a partial) before any entity changes. Use
--!  entityOps.addComponents to attach them again.
--!arg targets an entity name, id, proxy, scene.find hit, an array of them or a scene.find query
--!arg components a component name or an array of names
--!return one { id, name, removed, absent } record per entity
--!example tools.entityOps.removeComponents("lamp", { "Light" })
function M.removeComponents(targets: Targets, components: Components): { RemoveResult }
	local names = {}
	if type(components) == "string" then
		names = { components }
	elseif type(components) == "table" then
		for _, entry in ipairs(components) do
			if type(entry) ~= "string" then
				error(LABEL .. ": array entries must be component names (got " .. typeof(entry) .. ")", 0)
			end
			table.insert(names, entry)
		end
	end
	if #names == 0 then
		error(LABEL .. ": no components given — pass a component name or an array of names", 0)
	end
	local canonical, seen = {}, {}
	for _, name in ipairs(names) do
		local resolved = shared.canonicalComponentName(name, LABEL)
		if not seen[resolved] then
			seen[resolved] = true
			table.insert(canonical, resolved)
		end
	end
	local out = {}
	for _, proxy in ipairs(shared.resolveTargets(targets, LABEL)) do
		local removed, absent = {}, {}
		for _, name in ipairs(canonical) do
			if proxy.component.has(name) then
				proxy.component.remove(name)
				table.insert(removed, name)
			else
				table.insert(absent, name)
			end
		end
		table.insert(out, { id = proxy.id, name = proxy.name, removed = removed, absent = absent })
	end
	return out
end

return M

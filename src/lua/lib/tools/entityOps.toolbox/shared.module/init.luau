--!nocheck
-- What the entity tools share: option-key checks, target resolution (a name, a raw id, a
-- proxy, a find hit or a list of them) and subtree removal.

local M = {}

local function sorted_keys(record, accepted)
	local allowed = {}
	for _, key in ipairs(accepted) do
		allowed[key] = true
	end
	local unknown = {}
	for key in pairs(record) do
		if type(key) ~= "string" or not allowed[key] then
			table.insert(unknown, tostring(key))
		end
	end
	table.sort(unknown)
	return unknown
end

function M.assertKeys(record, accepted, label, where)
	if type(record) ~= "table" then
		return
	end
	local unknown = sorted_keys(record, accepted)
	if #unknown == 0 then
		return
	end
	local accepted_text = table.concat(accepted, ", ")
	if #unknown == 1 then
		error(string.format("%s: unknown option '%s' in %s. Accepted: %s.", label, unknown[1], where, accepted_text), 0)
	end
	error(
		string.format("%s: unknown options '%s' in %s. Accepted: %s.", label, table.concat(unknown, "', '"), where, accepted_text),
		0
	)
end

function M.toList(input)
	if type(input) == "string" then
		return { input }
	end
	if type(input) == "table" then
		if type(rawget(input, "id")) == "string" then
			return { input }
		end
		if type(rawget(input, "matches")) == "table" then
			return input.matches
		end
		return input
	end
	return {}
end

function M.resolveEntity(target, label)
	label = label or "entityOps"
	if type(target) == "table" then
		if type(target.id) ~= "string" then
			error(label .. ": a table target needs a string id (a proxy or a scene.find hit)", 0)
		end
		target = target.id
	end
	if type(target) ~= "string" or target == "" then
		error(label .. ": target must be an entity name or id, got " .. typeof(target), 0)
	end
	local found = entity.find(target)
	if found == nil then
		error(label .. ": no entity named or with id '" .. target .. "' — scene.find lists what exists", 0)
	end
	return found
end

function M.resolveTargets(targets, label)
	label = label or "entityOps"
	local out = {}
	for _, entry in ipairs(M.toList(targets)) do
		table.insert(out, M.resolveEntity(entry, label))
	end
	if #out == 0 then
		error(label .. ": no targets given — pass an entity name/id or an array of them", 0)
	end
	return out
end

function M.despawnSubtree(id, label)
	local removed = entity.despawn(id)
	if removed == false then
		error((label or "entityOps") .. ": '" .. id .. "' cannot be removed", 0)
	end
	return 1
end

return M

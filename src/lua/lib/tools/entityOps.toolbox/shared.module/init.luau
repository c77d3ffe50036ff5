--!nocheck
-- What the entity tools share: option-key checks, target resolution (a name, a raw id, a
-- proxy, a find hit, a list of them or a find query), component-name and asset resolution,
-- subtree removal, slot capture and the transform read-back.

local M = {}

-- The shapes the tools take and give, as their signatures name them. The scene toolbox's find
-- records are restated loosely here: requiring that module at load time would be circular.
export type Vector = { number } | { x: number, y: number, z: number }
export type EntityRef = any
export type FindHit = { id: string, name: string, [string]: any }
export type FindResult = { matches: { FindHit }, [string]: any }
export type FindQuery = { [string]: any }
export type TargetEntry = string | EntityRef | FindHit
export type Targets = TargetEntry | { TargetEntry } | FindResult | FindQuery
export type SlotState = {
	id: string,
	name: string,
	parent: string?,
	position: { number },
	rotation: { number },
	scale: { number },
	synced: boolean,
}
export type ResolvedAsset = {
	ref: any,
	category: string,
	identity: string?,
	path: string?,
	guid: string?,
	name: string?,
}
export type TransformState = {
	id: string,
	name: string,
	position: { number },
	localPosition: { number },
	rotation: { number },
	localRotation: { number },
	eulerAngles: { number },
	scale: { number },
	parent: string?,
}

-- The query keys in the order messages render them, with the type each must hold.
M.QUERY_KEYS = { "name", "component", "attribute", "under", "ancestorsOf", "roots" }
local QUERY_TYPES = {
	name = "table",
	component = "table",
	attribute = "table",
	under = "table",
	ancestorsOf = "table",
	roots = "boolean",
}

M.ASSET_ORDER = { "bundle", "avatar", "mesh", "material", "texture", "scene", "shader", "component" }

local function sorted_unknown(record, accepted)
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

function M.assertKeys(record: any, accepted: { string }, label: string, where: string)
	if type(record) ~= "table" then
		return
	end
	local unknown = sorted_unknown(record, accepted)
	if #unknown == 0 then
		return
	end
	local accepted_text = table.concat(accepted, ", ")
	if #unknown == 1 then
		error(string.format("%s: unknown key '%s' in %s — accepted keys are %s", label, unknown[1], where, accepted_text), 0)
	end
	error(
		string.format(
			"%s: unknown keys '%s' in %s — accepted keys are %s",
			label,
			table.concat(unknown, "', '"),
			where,
			accepted_text
		),
		0
	)
end

function M.toList(input: any): { any }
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

function M.isQuery(value: any): boolean
	if type(value) ~= "table" then
		return false
	end
	if rawget(value, 1) ~= nil or type(rawget(value, "id")) == "string" then
		return false
	end
	for _, key in ipairs(M.QUERY_KEYS) do
		local held = rawget(value, key)
		if held ~= nil and type(held) == QUERY_TYPES[key] then
			return true
		end
	end
	return false
end

function M.describeQuery(query: any): string
	local parts = {}
	for _, key in ipairs(M.QUERY_KEYS) do
		local value = type(query) == "table" and query[key] or nil
		if value ~= nil then
			if key == "attribute" and type(value) == "table" then
				local text = "attribute=" .. tostring(value.name or value[1])
				local given = value.value
				if given == nil then
					given = value[2]
				end
				if given ~= nil then
					text = text .. "=" .. tostring(given)
				end
				table.insert(parts, text)
			elseif type(value) == "table" then
				local terms = {}
				for _, term in ipairs(value) do
					table.insert(terms, tostring(term))
				end
				table.insert(parts, key .. "=" .. table.concat(terms, ","))
			else
				table.insert(parts, key .. "=" .. tostring(value))
			end
		end
	end
	return "{ " .. table.concat(parts, " ") .. " }"
end

-- The asset namespace, when this context has one; without it nothing resolves as an asset.
local function asset_api()
	local ok, api = pcall(function()
		return asset
	end)
	if ok and type(api) == "table" then
		return api
	end
	return nil
end
M.assetApi = asset_api

local function try_resolve(source, category)
	local api = asset_api()
	if api == nil or type(api.resolve) ~= "function" then
		return nil
	end
	local ok, ref = pcall(api.resolve, source, category)
	if ok and type(ref) == "table" then
		return ref
	end
	return nil
end
M.tryResolve = try_resolve

local function leaf_of(name)
	return string.match(name, "([^%.:/]+)$") or name
end
M.leaf = leaf_of

local function children_of(id)
	local ok, children = pcall(entity.getChildren, id)
	if ok and type(children) == "table" then
		return children
	end
	return {}
end

local function live_ids()
	local out = {}
	for _, proxy in ipairs(entity.findAll()) do
		table.insert(out, proxy.id)
	end
	return out
end

local function has_component(id, name)
	local ok, has = pcall(function()
		return entity(id).component.has(name)
	end)
	return ok and has == true
end

local function component_matches(id, terms)
	local ok, names = pcall(function()
		return entity(id).component.list()
	end)
	if not ok or type(names) ~= "table" then
		return false
	end
	for _, term in ipairs(terms) do
		local lowered = string.lower(tostring(term))
		for _, name in ipairs(names) do
			if string.lower(name) == lowered or string.lower(leaf_of(name)) == lowered then
				return true
			end
		end
	end
	return false
end

-- The part of the scene find the targets need: exact names, components, subtrees, ancestors
-- and roots over every live entity, every key narrowing the match. The scene toolbox's find
-- answers the same queries with its census once it exists.
function M.findMatches(query)
	local names = {}
	for _, term in ipairs(type(query.name) == "table" and query.name or {}) do
		names[tostring(term)] = true
	end
	local under = nil
	if type(query.under) == "table" then
		under = {}
		for _, root in ipairs(query.under) do
			local found = entity.find(tostring(root))
			if found ~= nil then
				local acc = {}
				M.collectDescendants(found.id, acc)
				for _, id in ipairs(acc) do
					under[id] = true
				end
			end
		end
	end
	local ancestors = nil
	if type(query.ancestorsOf) == "table" then
		ancestors = {}
		for _, start in ipairs(query.ancestorsOf) do
			local found = entity.find(tostring(start))
			local at = found and entity.getParent(found.id)
			local hops = 0
			while type(at) == "string" and at ~= "" and hops < 512 do
				ancestors[at] = true
				at = entity.getParent(at)
				hops += 1
			end
		end
	end
	local matches = {}
	for _, id in ipairs(live_ids()) do
		local keep = true
		if next(names) ~= nil and not names[__native_entity.name(id)] then
			keep = false
		end
		if keep and type(query.component) == "table" and not component_matches(id, query.component) then
			keep = false
		end
		if keep and under ~= nil and not under[id] then
			keep = false
		end
		if keep and ancestors ~= nil and not ancestors[id] then
			keep = false
		end
		if keep and query.roots == true and entity.getParent(id) ~= nil then
			keep = false
		end
		if keep and type(query.attribute) == "table" then
			keep = has_component(id, tostring(query.attribute.name or query.attribute[1]))
		end
		if keep then
			table.insert(matches, { id = id, name = __native_entity.name(id) })
		end
	end
	return matches
end

function M.resolveEntity(target: any, label: string?)
	label = label or "entityOps"
	if type(target) == "table" then
		if type(target.id) ~= "string" then
			error(label .. ": target table has no .id — pass an entity name, id, proxy, or a find record", 0)
		end
		target = target.id
	end
	if type(target) ~= "string" or target == "" then
		error(label .. ": target must be an entity name or id (got " .. typeof(target) .. ")", 0)
	end
	if string.sub(target, 1, 4) ~= "ent_" then
		local ok, hits = pcall(M.findMatches, { name = { target } })
		if ok and #hits > 1 then
			local ids = {}
			for _, hit in ipairs(hits) do
				table.insert(ids, hit.id)
			end
			error(
				string.format(
					"%s: '%s' names %d entities (%s) — pass one of those ids, or a scene.find query that narrows to one",
					label,
					target,
					#hits,
					table.concat(ids, ", ")
				),
				0
			)
		end
	end
	local found = entity.find(target)
	if found == nil then
		error(label .. ": no entity matches '" .. target .. "' (name or id) — scene.find lists what exists", 0)
	end
	return found
end

function M.resolveTargets(targets: any, label: string?)
	label = label or "entityOps"
	local out = {}
	if M.isQuery(targets) then
		local query = table.clone(targets)
		if query.additive == nil then
			query.additive = true
		end
		local matches = M.findMatches(query)
		if #matches == 0 then
			error(
				label .. ": no entity matches " .. M.describeQuery(targets) .. " — scene.find with the same query enumerates what exists",
				0
			)
		end
		for _, hit in ipairs(matches) do
			table.insert(out, entity(hit.id))
		end
		return out
	end
	for _, entry in ipairs(M.toList(targets)) do
		table.insert(out, M.resolveEntity(entry, label))
	end
	if #out == 0 then
		error(label .. ": no targets given — pass an entity name/id or an array of them", 0)
	end
	return out
end

function M.collectDescendants(id, acc)
	for _, child in ipairs(children_of(id)) do
		table.insert(acc, child)
		M.collectDescendants(child, acc)
	end
	return acc
end

local function destroy_locked(id)
	local locks = rawget(_G, "__locks")
	if type(locks) ~= "table" or type(locks.is_destroy_locked) ~= "function" then
		return false
	end
	local ok, locked = pcall(locks.is_destroy_locked, id)
	return ok and locked == true
end

function M.despawnSubtree(id: string, label: string?): number
	label = label or "entityOps"
	local descendants = M.collectDescendants(id, {})
	local reason = nil
	if destroy_locked(id) then
		reason = "the entity is locked against removal"
	else
		local ok, err = pcall(entity.despawn, id)
		if not ok then
			reason = tostring(err)
		end
	end
	if reason ~= nil then
		error(string.format("%s: could not remove '%s': %s — unlock it first", label, id, reason), 0)
	end
	local removed = 1
	for _, child in ipairs(descendants) do
		local alive = pcall(entity.exists, child)
		if alive and not destroy_locked(child) and pcall(entity.despawn, child) then
			removed += 1
		end
	end
	return removed
end

local function xyz(v)
	return { v.x, v.y, v.z }
end

local function xyzw(q)
	return { q.x, q.y, q.z, q.w }
end

function M.captureSlot(proxy: any): SlotState
	local id = proxy.id
	local ok, synced = pcall(__native_entity.synced, id)
	return {
		id = id,
		name = proxy.name,
		parent = entity.getParent(id),
		position = xyz(proxy.localPosition),
		rotation = xyzw(proxy.localRotation),
		scale = xyz(proxy.localScale),
		synced = ok and synced == true,
	}
end

function M.refLabel(ref)
	if type(ref) == "table" then
		for _, key in ipairs({ "identity", "path", "name", "guid" }) do
			local value = ref[key]
			if type(value) == "string" and value ~= "" then
				return value
			end
		end
	end
	return tostring(ref)
end

function M.resolveAsset(source: any, wantType: string?, label: string?): ResolvedAsset
	label = label or "entityOps"
	if type(source) == "table" and (source.type ~= nil or source.identity ~= nil or source.guid ~= nil or source.path ~= nil) then
		return {
			ref = source,
			category = source.type or wantType or "unknown",
			identity = source.identity,
			path = source.path,
			guid = source.guid,
			name = source.name,
		}
	end
	if type(source) ~= "string" or source == "" then
		error(label .. ": source must be an asset name / path / identity string (got " .. typeof(source) .. ")", 0)
	end
	local categories = wantType ~= nil and { wantType } or M.ASSET_ORDER
	for _, category in ipairs(categories) do
		local ref = try_resolve(source, category)
		if ref ~= nil then
			return {
				ref = ref,
				category = type(ref.type) == "string" and ref.type ~= "" and ref.type or category,
				identity = ref.identity,
				path = ref.path,
				guid = ref.guid,
				name = ref.name,
			}
		end
	end
	local message = label .. ": no asset matches '" .. source .. "'"
	if wantType ~= nil then
		message ..= " as type '" .. tostring(wantType) .. "'"
	end
	error(message .. " — check the identity/path (asset.list(<type>) enumerates a category)", 0)
end

function M.canonicalComponentName(name: string, label: string?): string
	label = label or "entityOps"
	if type(name) ~= "string" or name == "" then
		error(label .. ": component name must be a non-empty string (got " .. typeof(name) .. ")", 0)
	end
	if string.find(name, "/", 1, true) then
		local ref = try_resolve(name, "component")
		if ref ~= nil and type(ref.identity) == "string" then
			return ref.identity
		end
		error(label .. ": '" .. name .. "' does not resolve to a registered component", 0)
	end
	local registered = {}
	local api = asset_api()
	local ok, refs = false, nil
	if api ~= nil and type(api.list) == "function" then
		ok, refs = pcall(api.list, "component")
	end
	if ok and type(refs) == "table" then
		for _, ref in ipairs(refs) do
			if type(ref.identity) == "string" then
				table.insert(registered, { identity = ref.identity, leaf = leaf_of(ref.identity) })
			end
		end
	end
	if not ok or type(refs) ~= "table" then
		-- No component registry to read in this context: the engine checks the name itself
		-- when the component is attached.
		return name
	end
	for _, row in ipairs(registered) do
		if row.identity == name or row.leaf == name then
			return name
		end
	end
	local lowered = string.lower(name)
	local tiers = { {}, {}, {} }
	for _, row in ipairs(registered) do
		local leaf = string.lower(row.leaf)
		if leaf == lowered then
			table.insert(tiers[1], row.leaf)
		elseif string.find(leaf, lowered, 1, true) then
			table.insert(tiers[2], row.leaf)
		elseif string.find(string.lower(row.identity), lowered, 1, true) then
			table.insert(tiers[3], row.leaf)
		end
	end
	for _, candidates in ipairs(tiers) do
		if #candidates == 1 then
			return candidates[1]
		end
		if #candidates > 1 then
			table.sort(candidates)
			error(
				string.format(
					"%s: '%s' matches several components (%s) — name one of them exactly",
					label,
					name,
					table.concat(candidates, ", ")
				),
				0
			)
		end
	end
	error(label .. ": no component matches '" .. name .. "' — asset.list(\"component\") enumerates the registered ones", 0)
end

-- ---- Vectors and rotations ---------------------------------------------------------------

-- A vector written positionally or by key; missing components take `fill`.
function M.readVector(value, fill, label)
	if type(value) == "number" then
		return { value, value, value }
	end
	if type(value) ~= "table" then
		error((label or "entityOps") .. " must be a vector { x, y, z } or { x =, y =, z = } (got " .. typeof(value) .. ")", 0)
	end
	local out = {}
	for index, key in ipairs({ "x", "y", "z" }) do
		local component = value[key]
		if component == nil then
			component = value[index]
		end
		if component == nil then
			component = fill
		end
		if type(component) ~= "number" or component ~= component then
			error((label or "entityOps") .. " must be a vector { x, y, z } or { x =, y =, z = } (got a " .. typeof(component) .. " " .. key .. ")", 0)
		end
		out[index] = component
	end
	return out
end

local function quat_from_euler(pitch, yaw, roll)
	-- Yaw about Y, then pitch about X, then roll about Z.
	local hp, hy, hr = math.rad(pitch) / 2, math.rad(yaw) / 2, math.rad(roll) / 2
	local cx, sx = math.cos(hp), math.sin(hp)
	local cy, sy = math.cos(hy), math.sin(hy)
	local cz, sz = math.cos(hr), math.sin(hr)
	return {
		cy * sx * cz + sy * cx * sz,
		sy * cx * cz - cy * sx * sz,
		cy * cx * sz - sy * sx * cz,
		cy * cx * cz + sy * sx * sz,
	}
end

-- A rotation as a quaternion { x, y, z, w }: four numbers (or x, y, z, w keys) are one
-- already, three (or pitch, yaw, roll keys) are Euler degrees.
function M.toQuaternion(value, label)
	local message = (label or "entityOps") .. " takes {x, y, z, w} (quaternion) or {pitch, yaw, roll} (euler degrees)"
	if type(value) ~= "table" then
		error(message, 0)
	end
	local function all_numbers(list)
		for _, n in ipairs(list) do
			if type(n) ~= "number" or n ~= n then
				return false
			end
		end
		return true
	end
	if value.w ~= nil then
		local q = { value.x, value.y, value.z, value.w }
		if #q == 4 and all_numbers(q) then
			return q
		end
		error(message, 0)
	end
	if value.pitch ~= nil or value.yaw ~= nil or value.roll ~= nil then
		local e = { value.pitch or 0, value.yaw or 0, value.roll or 0 }
		if all_numbers(e) then
			return quat_from_euler(e[1], e[2], e[3])
		end
		error(message, 0)
	end
	local n = #value
	if n == 4 and all_numbers(value) then
		return { value[1], value[2], value[3], value[4] }
	end
	if n == 3 and all_numbers(value) then
		return quat_from_euler(value[1], value[2], value[3])
	end
	error(message, 0)
end

-- The Hamilton product a * b of quaternions { x, y, z, w }.
function M.multiply(a, b)
	local ax, ay, az, aw = a[1], a[2], a[3], a[4]
	local bx, by, bz, bw = b[1], b[2], b[3], b[4]
	return {
		aw * bx + ax * bw + ay * bz - az * by,
		aw * by - ax * bz + ay * bw + az * bx,
		aw * bz + ax * by - ay * bx + az * bw,
		aw * bw - ax * bx - ay * by - az * bz,
	}
end

local function euler_degrees(q)
	local x, y, z, w = q[1], q[2], q[3], q[4]
	local sin_pitch = math.clamp(2 * (w * x - y * z), -1, 1)
	local pitch = math.asin(sin_pitch)
	local yaw = math.atan2(2 * (w * y + x * z), 1 - 2 * (x * x + y * y))
	local roll = math.atan2(2 * (w * z + x * y), 1 - 2 * (x * x + z * z))
	return { math.deg(pitch), math.deg(yaw), math.deg(roll) }
end

function M.transformState(proxy: any): TransformState
	local rotation = xyzw(proxy.rotation)
	return {
		id = proxy.id,
		name = proxy.name,
		position = xyz(proxy.position),
		localPosition = xyz(proxy.localPosition),
		rotation = rotation,
		localRotation = xyzw(proxy.localRotation),
		eulerAngles = euler_degrees(rotation),
		scale = xyz(proxy.localScale),
		parent = entity.getParent(proxy.id),
	}
end

function M.setLocalPosition(proxy, v)
	proxy.localPosition = { x = v[1], y = v[2], z = v[3] }
end

function M.setWorldPosition(proxy, v)
	proxy.position = { x = v[1], y = v[2], z = v[3] }
end

function M.setLocalRotation(proxy, q)
	proxy.localRotation = { x = q[1], y = q[2], z = q[3], w = q[4] }
end

function M.setWorldRotation(proxy, q)
	proxy.rotation = { x = q[1], y = q[2], z = q[3], w = q[4] }
end

function M.setLocalScale(proxy, v)
	proxy.localScale = { x = v[1], y = v[2], z = v[3] }
end

-- Hidden means the entity's Visible flag is off.
function M.isHidden(proxy)
	local ok, visible = pcall(function()
		return proxy.component.get("Visible")
	end)
	if not ok then
		return false
	end
	if type(visible) == "table" then
		return visible.visible == false or visible.value == false or visible[1] == false
	end
	return visible == false
end

function M.setHidden(proxy, hidden)
	if hidden then
		__native_entity.hide(proxy.id)
	else
		__native_entity.show(proxy.id)
	end
end

-- Component fields are written into the live instance when the engine hands one out;
-- a plain data copy is written back whole, and a write the engine refuses is reported
-- rather than dropped.
-- Script component values written but not yet applied by the frame, by entity and type, with
-- the values the engine reported when they were written.
local pending_values = {}

local function same_value(a, b)
	if type(a) ~= "table" or type(b) ~= "table" then
		return a == b
	end
	for k, v in pairs(a) do
		if not same_value(v, b[k]) then
			return false
		end
	end
	for k in pairs(b) do
		if a[k] == nil then
			return false
		end
	end
	return true
end

-- The values of what component.get answered: a native component's fields as they are, a script
-- component's record (instance id, type, init data) as its init data, or as last written when
-- the engine has not applied that write yet.
local function is_script_record(value)
	return type(value) == "table" and value.instance_id ~= nil and type(value.type) == "string"
end

function M.componentValues(current, id, name)
	local key = if id ~= nil and name ~= nil then tostring(id) .. "|" .. tostring(name) else nil
	local written = if key ~= nil then pending_values[key] else nil
	if is_script_record(current) then
		local values = if type(current.init_data) == "table" then current.init_data else {}
		if written ~= nil and same_value(written.before, values) then
			return written.values
		end
		if key ~= nil then
			pending_values[key] = nil
		end
		return values
	end
	-- Between the old instance's removal and the new one's arrival the engine reports nothing.
	if written ~= nil and (current == nil or (type(current) == "table" and next(current) == nil)) then
		return written.values
	end
	return current
end

function M.writeFields(proxy, name, current, fields, label)
	label = label or "entityOps"
	if type(current) == "table" and getmetatable(current) ~= nil then
		for field, value in pairs(fields) do
			current[field] = value
		end
		return
	end
	local values = M.componentValues(current, proxy.id, name)
	local merged = type(values) == "table" and table.clone(values) or {}
	for field, value in pairs(fields) do
		merged[field] = value
	end
	-- Script component types go by identity ("@lib::components.X"); one attached earlier in
	-- this frame reads as an empty record until the frame applies it.
	local script = is_script_record(current)
		or pending_values[tostring(proxy.id) .. "|" .. name] ~= nil
		or (string.find(name, "::", 1, true) ~= nil and type(current) == "table" and next(current) == nil)
	local ok, err = pcall(function()
		if script then
			-- A script component's values are its init data: the instance is attached again
			-- with the new values, once the frame has taken the old one away.
			pending_values[tostring(proxy.id) .. "|" .. name] = {
				values = merged,
				before = if is_script_record(current) and type(current.init_data) == "table" then current.init_data else {},
			}
			if proxy.component.has(name) then
				proxy.component.remove(name)
				if coroutine.isyieldable() then
					task.wait()
					task.wait()
					task.wait()
				end
			end
		end
		proxy.component.add(name, merged)
	end)
	if not ok then
		error(string.format("%s: could not write the fields of '%s' on '%s': %s", label, name, proxy.name, tostring(err)), 0)
	end
end

return M

--!nocheck
-- The scene toolbox's discovery core: the hierarchy snapshot over the engine's flat entity
-- census, the counted query, the unified entity search and the scene's player setup. Other
-- toolboxes require it as @builtin::tools.scene.shared.

local M = {}

-- The shapes of the discovery core's records, as the tools' signatures name them.
export type Position = { x: number, y: number, z: number }
export type SceneRow = {
	id: string,
	name: string,
	position: Position,
	parent: string?,
	childCount: number,
	components: { string },
	hidden: boolean,
	layer: string?,
}
export type SceneSnapshot = {
	rows: { SceneRow },
	byId: { [string]: SceneRow },
	childrenOf: { [string]: { SceneRow } },
	roots: { SceneRow },
}
export type FindAllOpts = {
	name: string?,
	pattern: string?,
	roots: boolean?,
	maxDepth: number?,
	limit: number?,
	includeHidden: boolean?,
}
export type FindAllResult = { matches: { SceneRow }, total: number, truncated: boolean }
export type FindAttribute = { name: string, value: any? }
export type FindQuery = {
	id: { string }?,
	name: { string }?,
	component: { string }?,
	attribute: FindAttribute?,
	substring: boolean?,
	includeHidden: boolean?,
	roots: boolean?,
	maxDepth: number?,
	under: { string }?,
	ancestorsOf: { string }?,
	additive: boolean?,
	limit: number?,
	include: { string }?,
}
export type FindQueryArg = FindQuery | string
export type FindScriptComponent = { type: string, identity: string, instance: string? }
export type FindHit = {
	id: string,
	name: string,
	parent: string?,
	depth: number,
	components: { string },
	layer: string?,
	matched: { string },
	position: { number }?,
	rotation: { number }?,
	eulerAngles: { number }?,
	scale: { number }?,
	componentValues: { [string]: any }?,
	attributes: { [string]: any }?,
	scriptComponents: { FindScriptComponent }?,
}
export type FindResult = {
	matches: { FindHit },
	total: number,
	truncated: boolean,
	searchedAxes: { string },
	omittedByActiveLayer: number,
	hint: string?,
}
export type PlayerBlock = {
	intent: string,
	prototypeCount: number,
	spawnCount: number,
	changeWith: string,
}
export type SceneSummary = {
	entityCount: number,
	rootCount: number,
	roots: { SceneRow },
	activeCamera: string?,
	player: PlayerBlock,
	startupScene: string?,
}

local MAX_HOPS = 512
local FIND_KEYS = {
	"id", "name", "component", "attribute", "substring", "includeHidden", "roots", "maxDepth",
	"under", "ancestorsOf", "additive", "limit", "include",
}
local LIST_KEYS = { "id", "name", "component", "under", "ancestorsOf" }
local PROJECTIONS = { "transform", "componentValues", "attributes", "scriptComponents" }
local PROJECTION_TEXT = table.concat(PROJECTIONS, ", ")

local function contains(list, value)
	return table.find(list, value) ~= nil
end

function M.leaf(identity: string): string
	local text = tostring(identity)
	local last = string.match(text, "([^%.:/]+)$")
	return last or text
end

-- The census keeps components as a map keyed by identity; an array of identities reads the same.
local function component_identities(row)
	local out = {}
	if type(row.components) == "table" then
		for key, value in pairs(row.components) do
			if type(key) == "string" then
				table.insert(out, key)
			elseif type(value) == "string" then
				table.insert(out, value)
			end
		end
	end
	table.sort(out)
	return out
end

local function leaves(identities)
	local out = {}
	for _, identity in ipairs(identities) do
		table.insert(out, M.leaf(identity))
	end
	table.sort(out)
	return out
end

local function census()
	local ok, rows = pcall(queryEntitiesTable)
	if not ok or type(rows) ~= "table" then
		return {}
	end
	local out = {}
	for _, row in ipairs(rows) do
		if type(row) == "table" and type(row.id) == "string" then
			local name = if type(row.name) == "string" and row.name ~= "" then row.name else row.id
			local parent = if type(row.parentId) == "string" and row.parentId ~= "" then row.parentId else nil
			local layer = if type(row.sceneLayerName) == "string" and row.sceneLayerName ~= "" then row.sceneLayerName else nil
			table.insert(out, {
				id = row.id,
				name = name,
				parent = parent,
				identities = component_identities(row),
				hidden = row.hidden == true,
				layer = layer,
				transform = row.transform,
			})
		end
	end
	return out
end

-- Hidden through every present ancestor, and the hops to the first ancestor the census lacks;
-- both remembered per id for one call.
local function walkers(byId)
	local hidden, depth = {}, {}
	local function is_hidden(id)
		if hidden[id] ~= nil then
			return hidden[id]
		end
		local at, hops, result = byId[id], 0, false
		while at ~= nil and hops < MAX_HOPS do
			if at.hidden then
				result = true
				break
			end
			at = at.parent and byId[at.parent] or nil
			hops += 1
		end
		hidden[id] = result
		return result
	end
	local function depth_of(id)
		if depth[id] ~= nil then
			return depth[id]
		end
		local at, hops = byId[id], 0
		while at ~= nil and at.parent ~= nil and byId[at.parent] ~= nil and hops < MAX_HOPS do
			at = byId[at.parent]
			hops += 1
		end
		depth[id] = hops
		return hops
	end
	return is_hidden, depth_of
end

local function by_name(a, b)
	if a.name == b.name then
		return a.id < b.id
	end
	return a.name < b.name
end

function M.snapshot(includeHidden: boolean?): SceneSnapshot
	local all = census()
	local byIdAll = {}
	for _, row in ipairs(all) do
		byIdAll[row.id] = row
	end
	local is_hidden = walkers(byIdAll)
	local snap = { rows = {}, byId = {}, childrenOf = {}, roots = {} }
	for _, c in ipairs(all) do
		if includeHidden == true or not is_hidden(c.id) then
			local position = type(c.transform) == "table" and c.transform.position or nil
			local row = {
				id = c.id,
				name = c.name,
				position = {
					x = position and position.x or 0,
					y = position and position.y or 0,
					z = position and position.z or 0,
				},
				parent = c.parent,
				childCount = 0,
				components = leaves(c.identities),
				hidden = c.hidden,
				layer = c.layer,
			}
			table.insert(snap.rows, row)
			snap.byId[row.id] = row
		end
	end
	for _, row in ipairs(snap.rows) do
		local parent = row.parent and snap.byId[row.parent] or nil
		if parent ~= nil then
			snap.childrenOf[parent.id] = snap.childrenOf[parent.id] or {}
			table.insert(snap.childrenOf[parent.id], row)
			parent.childCount += 1
		else
			table.insert(snap.roots, row)
		end
	end
	for _, children in pairs(snap.childrenOf) do
		table.sort(children, by_name)
	end
	table.sort(snap.roots, by_name)
	return snap
end

function M.findAll(opts: FindAllOpts?): FindAllResult
	opts = opts or {}
	local snap = M.snapshot(opts.includeHidden == true)
	local depth = {}
	local function depth_of(row)
		if depth[row.id] == nil then
			local at, hops = row, 0
			while at.parent ~= nil and snap.byId[at.parent] ~= nil and hops < MAX_HOPS do
				at = snap.byId[at.parent]
				hops += 1
			end
			depth[row.id] = hops
		end
		return depth[row.id]
	end
	local matches, total = {}, 0
	for _, row in ipairs(snap.rows) do
		local keep = true
		if opts.roots == true and row.parent ~= nil and snap.byId[row.parent] ~= nil then
			keep = false
		end
		if keep and type(opts.maxDepth) == "number" and depth_of(row) > opts.maxDepth then
			keep = false
		end
		if keep and type(opts.name) == "string" and row.name ~= opts.name then
			keep = false
		end
		if keep and type(opts.pattern) == "string" and string.match(row.name, opts.pattern) == nil then
			keep = false
		end
		if keep then
			total += 1
			if type(opts.limit) ~= "number" or #matches < opts.limit then
				table.insert(matches, row)
			end
		end
	end
	return { matches = matches, total = total, truncated = total > #matches }
end

local function near_keys(key)
	local lowered = string.lower(key)
	local candidates = { lowered }
	if string.sub(lowered, -1) == "s" then
		table.insert(candidates, string.sub(lowered, 1, -2))
	end
	table.insert(candidates, lowered .. "s")
	for _, known in ipairs(FIND_KEYS) do
		if contains(candidates, string.lower(known)) then
			return known
		end
	end
	return nil
end

function M.normalizeFindQuery(query: any): FindQuery
	if query == nil then
		return {}
	end
	if type(query) == "string" then
		return { name = { query } }
	end
	if type(query) ~= "table" then
		error(
			"scene.find: query must be a table or a name string, got " .. typeof(query)
				.. '. Search by id with { id = { "ent_..." } }, by name with { name = { "<term>" } }, by component with { component = { "Light" } }, or by attribute with { attribute = { name = "team" } }.',
			0
		)
	end
	local unknown = {}
	for key in pairs(query) do
		if type(key) ~= "string" or not contains(FIND_KEYS, key) then
			table.insert(unknown, tostring(key))
		end
	end
	if #unknown > 0 then
		table.sort(unknown)
		local quoted, hints = {}, {}
		for _, key in ipairs(unknown) do
			table.insert(quoted, "'" .. key .. "'")
			local near = near_keys(key)
			if near ~= nil then
				table.insert(hints, if #unknown == 1 then "'" .. near .. "'" else "'" .. key .. "' -> '" .. near .. "'")
			end
		end
		local text = "scene.find: unknown query key" .. (if #unknown == 1 then " " else "s ")
			.. table.concat(quoted, ", ") .. " — "
		if #hints > 0 then
			text ..= "did you mean " .. table.concat(hints, ", ") .. "? "
		end
		error(
			text .. "scene.find searches by id, name, component, attribute and scopes with substring, includeHidden, roots, maxDepth, under, ancestorsOf, additive, limit, include.",
			0
		)
	end
	local out = table.clone(query)
	for _, key in ipairs(LIST_KEYS) do
		if type(out[key]) == "string" then
			out[key] = { out[key] }
		end
	end
	if type(out.attribute) == "string" then
		out.attribute = { name = out.attribute }
	end
	return out
end

function M.matchOmittedByActiveLayer(rowLayer: string?, activeLayer: string?, additive: boolean?): boolean
	return additive ~= true and rowLayer ~= nil and activeLayer ~= nil and rowLayer ~= activeLayer
end

function M.activeLayerScopeHint(omittedCount: number): string?
	if type(omittedCount) ~= "number" or omittedCount <= 0 then
		return nil
	end
	local one = omittedCount == 1
	return string.format(
		"%d matching entit%s on a non-active scene layer excluded by the default active-layer scope; re-run with additive = true (or switch the active layer) to reach %s.",
		omittedCount,
		if one then "y is" else "ies are",
		if one then "it" else "them"
	)
end

function M.activeLayerName(): string?
	local ok, loaded = pcall(function()
		return __layers.loaded()
	end)
	if not ok or type(loaded) ~= "table" then
		return nil
	end
	for _, layer in ipairs(loaded) do
		if type(layer) == "table" and layer.additive ~= true and type(layer.name) == "string" and layer.name ~= "" then
			return layer.name
		end
	end
	return nil
end

function M.refId(value)
	if type(value) == "string" and value ~= "" then
		return value
	end
	if type(value) == "table" and type(value.id) == "string" and value.id ~= "" then
		return value.id
	end
	return nil
end

function M.rowsWithComponent(leaf: string): { SceneRow }
	local out = {}
	for _, row in ipairs(M.snapshot(true).rows) do
		if contains(row.components, leaf) then
			table.insert(out, row)
		end
	end
	return out
end

-- The builtin script component types of the player setup: the engine attaches them by identity,
-- the census shows them by leaf.
M.COMPONENT_TYPES = {
	PlayerPrototype = "@builtin::components.PlayerPrototype",
	PlayerSpawn = "@builtin::components.PlayerSpawn",
	Asset = "@builtin::components.Asset",
}

function M.componentType(leaf)
	return M.COMPONENT_TYPES[leaf] or leaf
end

-- An entity's values of one component type, or nil when it has none.
function M.componentData(id, leaf)
	local ok, data = pcall(function()
		return entity(id).component.get(M.componentType(leaf))
	end)
	if not ok or type(data) ~= "table" then
		return nil
	end
	return require("@builtin::tools.entityOps.shared").componentValues(data, id, M.componentType(leaf))
end

local function component_field(id, component, field)
	local data = M.componentData(id, component)
	return if data ~= nil then data[field] else nil
end

function M.playerSetup()
	local intent = nil
	pcall(function()
		local loaded = __layers.loaded()
		for _, layer in ipairs(loaded) do
			if layer.additive ~= true and type(layer.name) == "string" and layer.name ~= "" then
				intent = layer.playerIntent
				break
			end
		end
	end)
	if type(intent) ~= "string" or intent == "" then
		intent = "spawns"
	end
	local prototypes, spawns = {}, {}
	for _, row in ipairs(M.rowsWithComponent("PlayerPrototype")) do
		table.insert(prototypes, {
			id = row.id,
			name = row.name,
			body = M.refId(component_field(row.id, "PlayerPrototype", "body")),
			camera = M.refId(component_field(row.id, "PlayerPrototype", "camera")),
		})
	end
	for _, row in ipairs(M.rowsWithComponent("PlayerSpawn")) do
		table.insert(spawns, { id = row.id, name = row.name })
	end
	return { intent = intent, prototypes = prototypes, spawns = spawns }
end

-- A glob term: "*" any run, "?" one character, everything else literal; whole name, any case.
local function glob_pattern(term)
	local out = { "^" }
	for i = 1, #term do
		local c = string.sub(term, i, i)
		if c == "*" then
			table.insert(out, ".*")
		elseif c == "?" then
			table.insert(out, ".")
		elseif string.match(c, "%w") then
			table.insert(out, c)
		else
			table.insert(out, "%" .. c)
		end
	end
	table.insert(out, "$")
	return table.concat(out)
end

local function name_matches(name, term, substring)
	local lowered, wanted = string.lower(name), string.lower(tostring(term))
	if string.find(wanted, "[%*%?]") then
		return string.match(lowered, glob_pattern(wanted)) ~= nil
	end
	if substring then
		return string.find(lowered, wanted, 1, true) ~= nil
	end
	return name == tostring(term)
end

local function component_term_matches(identities, term, substring)
	local wanted = tostring(term)
	for _, identity in ipairs(identities) do
		if identity == wanted or M.leaf(identity) == wanted then
			return true
		end
		if substring and string.find(string.lower(identity), string.lower(wanted), 1, true) then
			return true
		end
	end
	return false
end

local function attribute_value(id, name)
	local ok, value = pcall(function()
		return entity(id).attribute.get(name)
	end)
	return if ok then value else nil
end

local function read_projections(include)
	if include == nil then
		return {}
	end
	if type(include) ~= "table" or (next(include) ~= nil and include[1] == nil) then
		error("scene.find: include must be an ARRAY of projection names — " .. PROJECTION_TEXT, 0)
	end
	local unknown, wanted = {}, {}
	for _, name in ipairs(include) do
		if contains(PROJECTIONS, name) then
			wanted[name] = true
		else
			table.insert(unknown, "'" .. tostring(name) .. "'")
		end
	end
	if #unknown > 0 then
		table.sort(unknown)
		error(
			"scene.find: unknown projection" .. (if #unknown == 1 then " " else "s ") .. table.concat(unknown, ", ")
				.. " — accepted projections are " .. PROJECTION_TEXT,
			0
		)
	end
	return wanted
end

local function project(hit, wanted)
	if next(wanted) == nil then
		return
	end
	local ok, proxy = pcall(entity, hit.id)
	if not ok or proxy == nil then
		return
	end
	if wanted.transform then
		pcall(function()
			local state = require("@builtin::tools.entityOps.shared").transformState(proxy)
			hit.position, hit.rotation = state.position, state.rotation
			hit.eulerAngles, hit.scale = state.eulerAngles, state.scale
		end)
	end
	if wanted.componentValues then
		local values = {}
		pcall(function()
			for _, identity in ipairs(proxy.component.list()) do
				local key = M.leaf(identity)
				if values[key] ~= nil then
					key = identity
				end
				local got, data = pcall(proxy.component.get, identity)
				values[key] = if got then data else nil
			end
		end)
		hit.componentValues = values
	end
	if wanted.attributes then
		local values = {}
		pcall(function()
			for _, name in ipairs(proxy.attribute.list()) do
				values[name] = proxy.attribute.get(name)
			end
		end)
		hit.attributes = values
	end
	if wanted.scriptComponents then
		local records = {}
		pcall(function()
			for _, entry in ipairs(proxy.component.getAll()) do
				table.insert(records, { type = M.leaf(entry.type), identity = entry.type, instance = entry.instance })
			end
		end)
		table.sort(records, function(a, b)
			if a.identity == b.identity then
				return (a.instance or "") < (b.instance or "")
			end
			return a.identity < b.identity
		end)
		hit.scriptComponents = records
	end
end

local function resolve_refs(rows, refs)
	local out = {}
	for _, ref in ipairs(refs) do
		local text = tostring(ref)
		local direct = false
		for _, row in ipairs(rows) do
			if row.id == text then
				out[row.id] = true
				direct = true
			end
		end
		if not direct then
			for _, row in ipairs(rows) do
				if row.name == text then
					out[row.id] = true
				end
			end
		end
	end
	return out
end

function M.find(rawQuery: FindQuery): FindResult
	local query = M.normalizeFindQuery(rawQuery)
	local wanted = read_projections(query.include)
	local substring = query.substring ~= false
	local limit = if type(query.limit) == "number" then query.limit else math.huge
	local rows = census()
	local byId = {}
	for _, row in ipairs(rows) do
		byId[row.id] = row
	end
	local is_hidden, depth_of = walkers(byId)

	local function strict_ancestors(id)
		local out, at, hops = {}, byId[id], 0
		while at ~= nil and at.parent ~= nil and hops < MAX_HOPS do
			out[at.parent] = true
			at = byId[at.parent]
			hops += 1
		end
		return out
	end
	local under, ancestors = nil, nil
	if type(query.under) == "table" then
		local refs = resolve_refs(rows, query.under)
		under = {}
		for _, row in ipairs(rows) do
			for ancestor in pairs(strict_ancestors(row.id)) do
				if refs[ancestor] then
					under[row.id] = true
				end
			end
		end
	end
	if type(query.ancestorsOf) == "table" then
		ancestors = {}
		for id in pairs(resolve_refs(rows, query.ancestorsOf)) do
			for ancestor in pairs(strict_ancestors(id)) do
				ancestors[ancestor] = true
			end
		end
	end
	local active = M.activeLayerName()

	local axes = {}
	local ids = type(query.id) == "table" and query.id or {}
	local names = type(query.name) == "table" and query.name or {}
	local components = type(query.component) == "table" and query.component or {}
	local attribute = type(query.attribute) == "table" and type(query.attribute.name) == "string" and query.attribute or nil
	if #ids > 0 then table.insert(axes, "id") end
	if #names > 0 then table.insert(axes, "name") end
	if #components > 0 then table.insert(axes, "component") end
	if attribute ~= nil then table.insert(axes, "attribute") end

	local function matched(row)
		if #axes == 0 then
			return {}
		end
		local hits = {}
		for _, term in ipairs(ids) do
			if row.id == tostring(term) then
				table.insert(hits, "id:" .. tostring(term))
			end
		end
		for _, term in ipairs(names) do
			if name_matches(row.name, term, substring) then
				table.insert(hits, "name:" .. tostring(term))
			end
		end
		for _, term in ipairs(components) do
			if component_term_matches(row.identities, term, substring) then
				table.insert(hits, "component:" .. tostring(term))
			end
		end
		if attribute ~= nil then
			local value = attribute_value(row.id, attribute.name)
			if value ~= nil and (attribute.value == nil or value == attribute.value) then
				table.insert(hits, "attribute:" .. attribute.name)
			end
		end
		return if #hits > 0 then hits else nil
	end

	local result = { matches = {}, total = 0, truncated = false, searchedAxes = axes, omittedByActiveLayer = 0 }
	for _, row in ipairs(rows) do
		local in_scope = not (is_hidden(row.id) and query.includeHidden ~= true)
		if in_scope and query.roots == true and row.parent ~= nil and byId[row.parent] ~= nil then
			in_scope = false
		end
		if in_scope and type(query.maxDepth) == "number" and depth_of(row.id) > query.maxDepth then
			in_scope = false
		end
		if in_scope and under ~= nil and not under[row.id] then
			in_scope = false
		end
		if in_scope and ancestors ~= nil and not ancestors[row.id] then
			in_scope = false
		end
		local criteria = in_scope and matched(row) or nil
		if criteria ~= nil then
			if M.matchOmittedByActiveLayer(row.layer, active, query.additive) then
				result.omittedByActiveLayer += 1
			else
				result.total += 1
				if #result.matches < limit then
					local hit = {
						id = row.id,
						name = row.name,
						parent = row.parent,
						depth = depth_of(row.id),
						components = leaves(row.identities),
						layer = row.layer,
						matched = criteria,
					}
					project(hit, wanted)
					table.insert(result.matches, hit)
				end
			end
		end
	end
	result.truncated = result.total > #result.matches
	if result.total == 0 then
		result.hint = M.activeLayerScopeHint(result.omittedByActiveLayer)
	end
	return result
end

-- ---- Authoring ------------------------------------------------------------------------------

local QUERY_KEYS = {
	"name", "component", "attribute", "under", "ancestorsOf", "roots", "includeHidden", "maxDepth",
	"substring", "additive", "limit",
}

function M.requireEditMode(label)
	local ok, mode = pcall(engine.mode)
	if ok and mode == "play" then
		error(label .. ": scene authoring is edit-mode only (the engine is in play mode)", 0)
	end
end

-- The root goes first and its refusal is the caller's; the descendants follow, each only while
-- it still exists, their failures passed over.
function M.despawnSubtree(id, label)
	return require("@builtin::tools.entityOps.shared").despawnSubtree(id, label)
end

local function is_query(value)
	if type(value) ~= "table" then
		return false
	end
	for _, key in ipairs(QUERY_KEYS) do
		if value[key] ~= nil then
			return true
		end
	end
	return false
end

local function entity_name(id)
	local ok, name = pcall(__native_entity.name, id)
	return if ok and type(name) == "string" and name ~= "" then name else id
end
M.entityName = entity_name

local function resolve_reference(ref, label)
	-- Only an id is put to entity.exists: it refuses a name with an error record of its own.
	local ok, exists = false, false
	if string.sub(ref, 1, 4) == "ent_" then
		ok, exists = pcall(entity.exists, ref)
	end
	if ok and exists == true then
		return { id = ref, name = entity_name(ref) }
	end
	local found = entity.find(ref)
	local id = M.refId(found)
	if id == nil then
		error(string.format("%s: no entity matches '%s' (name or id)", label, ref), 0)
	end
	return { id = id, name = entity_name(id) }
end

-- A name or id, an array of names, ids or scene.find records, or a scene.find query, as
-- { id, name } records with each id once, in the order given.
function M.resolveTargets(targets, label)
	local picked = {}
	if type(targets) == "string" then
		table.insert(picked, resolve_reference(targets, label))
	elseif is_query(targets) then
		for _, hit in ipairs(M.find(targets).matches) do
			table.insert(picked, { id = hit.id, name = hit.name or hit.id })
		end
	elseif type(targets) == "table" then
		for _, entry in ipairs(targets) do
			if type(entry) == "string" then
				table.insert(picked, resolve_reference(entry, label))
			elseif type(entry) == "table" and type(entry.id) == "string" then
				table.insert(picked, { id = entry.id, name = entry.name or entry.id })
			end
		end
	else
		error(label .. ": targets must be a name/id, an array, or a scene.find query", 0)
	end
	local seen, out = {}, {}
	for _, record in ipairs(picked) do
		if record.id ~= "" and not seen[record.id] then
			seen[record.id] = true
			table.insert(out, record)
		end
	end
	return out
end

-- Every PlayerPrototype and PlayerSpawn id.
function M.playerSeed()
	local seed = {}
	for _, leaf in ipairs({ "PlayerPrototype", "PlayerSpawn" }) do
		for _, row in ipairs(M.rowsWithComponent(leaf)) do
			seed[row.id] = true
		end
	end
	return seed
end

-- The seed ids with all their descendants and all their ancestors, over one snapshot.
function M.keepClosure(seed, snap)
	snap = snap or M.snapshot(true)
	local closure = {}
	local function descend(id)
		if closure[id] then
			return
		end
		closure[id] = true
		for _, child in ipairs(snap.childrenOf[id] or {}) do
			descend(child.id)
		end
	end
	for id in pairs(seed) do
		descend(id)
		local at, hops = snap.byId[id], 0
		while at ~= nil and at.parent ~= nil and hops < 256 do
			closure[at.parent] = true
			at = snap.byId[at.parent]
			hops += 1
		end
	end
	return closure
end

-- The ids a scene.find query matches; none for an absent query.
function M.querySeed(query)
	local seed = {}
	if query ~= nil then
		for _, hit in ipairs(M.find(query).matches) do
			seed[hit.id] = true
		end
	end
	return seed
end

-- Whether an entity of the active layer carries a component whose leaf is "Light".
function M.hasAnyLight()
	local active = M.activeLayerName()
	for _, row in ipairs(M.snapshot(true).rows) do
		if (active == nil or row.layer == nil or row.layer == active) and contains(row.components, "Light") then
			return true
		end
	end
	return false
end

-- Saves the active scene when it has somewhere to persist to; a transient scene stays a live
-- mutation, without error.
function M.saveActive()
	local ok, saved = pcall(function()
		local active = layers.active()
		if type(active) ~= "table" then
			return false
		end
		local scene = active:sceneAsset()
		local path = type(scene) == "table" and (scene.path or scene.identity) or nil
		if type(path) ~= "string" or path == "" then
			return false
		end
		active:save()
		return true
	end)
	return ok and saved == true
end

-- Sets the active layer's player intent; nothing when the layer cannot take it.
function M.setPlayerIntent(intent)
	pcall(function()
		layers.active().playerIntent = intent
	end)
end

-- The canonical default player setup: a prototype whose body a joining user's avatar replaces,
-- its camera rig, and one spawn. The ids of what was made, by role.
function M.authorDefaultPlayerSetup()
	local made = {}
	local function spawn(name, parent)
		local proxy = entity.spawn(name)
		table.insert(made, proxy.id)
		if parent ~= nil then
			proxy:setParent(parent.id, { keepWorldTransform = false })
		end
		return proxy
	end
	local ok, result = pcall(function()
		local setups = spawn("PlayerSetups")
		local prototype = spawn("DefaultSocialPlayer", setups)
		local body = spawn("body", prototype)
		body.component.add(M.componentType("Asset"), { source = "@builtin::avatars.humanoid" })
		local rig = spawn("CameraRig", prototype)
		rig.localPosition = { x = 0, y = 2.2, z = -4.5 }
		rig.component.add("Camera", {})
		prototype.component.add(M.componentType("PlayerPrototype"), { body = body.id, camera = rig.id })
		local spawns = spawn("Spawns")
		local point = spawn("DefaultSpawn", spawns)
		point.component.add(M.componentType("PlayerSpawn"), { prototype = prototype.id })
		return {
			playerSetups = setups.id,
			prototype = prototype.id,
			body = body.id,
			camera = rig.id,
			spawns = spawns.id,
			spawn = point.id,
		}
	end)
	if not ok then
		-- Half a setup would read as a player that cannot spawn: what was made goes again.
		for i = #made, 1, -1 do
			pcall(entity.despawn, made[i])
		end
		error(result, 0)
	end
	return result
end

-- ---- Player roles ---------------------------------------------------------------------------

local function ops()
	return require("@builtin::tools.entityOps.shared")
end

local function listing(rows)
	local parts = {}
	for _, row in ipairs(rows) do
		table.insert(parts, string.format("%s (%s)", row.name, row.id))
	end
	return table.concat(parts, ", ")
end
M.listing = listing

function M.resolvePrototype(which, label)
	local rows = M.rowsWithComponent("PlayerPrototype")
	if #rows == 0 then
		error(label .. ': the scene has no PlayerPrototype — run scene.player("spawns") to author the default player setup first', 0)
	end
	if which ~= nil then
		for _, row in ipairs(rows) do
			if row.id == which or row.name == which then
				return row
			end
		end
		error(string.format("%s: no PlayerPrototype matches '%s'", label, tostring(which)), 0)
	end
	if #rows > 1 then
		error(string.format("%s: the scene has %d PlayerPrototypes — pass opts.prototype to pick one: %s", label, #rows, listing(rows)), 0)
	end
	return rows[1]
end

function M.inSubtree(rootId, id)
	local at, hops = id, 0
	while at ~= nil and hops <= 256 do
		if at == rootId then
			return true
		end
		local ok, parent = pcall(entity.getParent, at)
		at = if ok then M.refId(parent) else nil
		hops += 1
	end
	return false
end

-- Whether the entity carries a component of that leaf name. The entity's component list and the
-- census hold only script components, so the engine's own (a rig's `Camera`) are asked of the
-- reflected world as well.
local function has_leaf(id, leaf)
	local function listed(read)
		local ok, names = pcall(read)
		if ok and type(names) == "table" then
			for _, name in ipairs(names) do
				if type(name) == "string" and M.leaf(name) == leaf then
					return true
				end
			end
		end
		return false
	end
	return listed(function()
		return entity(id).component.list()
	end) or listed(function()
		return __reflect.components(id)
	end)
end
M.hasComponentLeaf = has_leaf

local function exists(id)
	local ok, alive = pcall(entity.exists, id)
	return ok and alive == true
end

-- The prototype's PlayerPrototype data, refused when the component went.
local function prototype_data(row, label)
	local data = M.componentData(row.id, "PlayerPrototype")
	if data == nil then
		error(string.format("%s: '%s' lost its PlayerPrototype component", label, row.name), 0)
	end
	return data
end

local function point_role(row, role, id, label)
	local proxy = entity(row.id)
	prototype_data(row, label)
	local record = proxy.component.get(M.componentType("PlayerPrototype"))
	ops().writeFields(proxy, M.componentType("PlayerPrototype"), record, { [role] = id }, label)
end

function M.assignPrototypeRole(role, target, opts)
	opts = opts or {}
	local label = string.format("scene.player(%s)", role)
	local found = M.refId(entity.find(target))
	if found == nil then
		error(string.format("%s: no entity matches '%s' (name or id)", label, tostring(target)), 0)
	end
	local name = entity_name(found)
	if role == "camera" and not has_leaf(found, "Camera") then
		error(string.format("%s: '%s' carries no Camera component — add one first, or pick the entity that has it", label, name), 0)
	end
	local row = M.resolvePrototype(opts.prototype, label)
	local previous = M.refId(prototype_data(row, label)[role])
	if previous == found then
		return { prototype = row.id, assigned = found, unchanged = true }
	end
	if not M.inSubtree(row.id, found) then
		entity(found):setParent(row.id, { keepWorldTransform = false })
		if role == "camera" then
			-- Each joining user gets a view of their own.
			pcall(function()
				entity(found).networkScope = "OwnerOnly"
			end)
		end
	end
	point_role(row, role, found, label)
	local out = { prototype = row.id, assigned = found }
	if previous ~= nil and previous ~= found and exists(previous) and M.inSubtree(row.id, previous) then
		out.replaced = { id = previous, name = entity_name(previous) }
		M.despawnSubtree(previous, label)
	end
	return out
end

function M.assignBody(bodyValue, opts)
	opts = opts or {}
	if string.find(bodyValue, "::", 1, true) == nil and string.sub(bodyValue, 1, 1) ~= "@" then
		return M.assignPrototypeRole("body", bodyValue, opts)
	end
	local label = "scene.player(body)"
	local row = M.resolvePrototype(opts.prototype, label)
	local body = M.refId(prototype_data(row, label).body)
	if body == nil or not exists(body) then
		local proxy = entity.spawn("body")
		proxy:setParent(row.id, { keepWorldTransform = false })
		body = proxy.id
		point_role(row, "body", body, label)
	end
	local source = M.assetApi("ref")(bodyValue, "avatar")
	local proxy = entity(body)
	local current = nil
	pcall(function()
		current = proxy.component.get(M.componentType("Asset"))
	end)
	if current == nil then
		proxy.component.add(M.componentType("Asset"), { source = source })
	else
		ops().writeFields(proxy, M.componentType("Asset"), current, { source = source }, label)
	end
	return { prototype = row.id, body = body, avatar = bodyValue }
end

function M.assignCameraBehavior(behaviorRef, opts)
	opts = opts or {}
	local label = "scene.player(behavior)"
	local row = M.resolvePrototype(opts.prototype, label)
	local camera = M.refId(prototype_data(row, label).camera)
	if camera == nil or not exists(camera) then
		error(label .. ': the prototype has no camera — pass roles.camera = <entity with a Camera>, or scene.player("spawns") first', 0)
	end
	local proxy = entity(camera)
	local current = nil
	pcall(function()
		current = proxy.component.get("Camera")
	end)
	if current == nil then
		error(string.format("%s: '%s' carries no Camera component", label, entity_name(camera)), 0)
	end
	ops().writeFields(proxy, "Camera", current, { behavior = M.assetApi("ref")(behaviorRef, "component") }, label)
	return { camera = camera, behavior = behaviorRef }
end

-- ---- Scene lifecycle ------------------------------------------------------------------------

local last_scene_name = "main"

function M.lastSceneName()
	return last_scene_name
end

function M.setLastSceneName(name)
	last_scene_name = name
end

M.SCENE_TEMPLATES = {
	{ id = "empty", source = "@builtin::scenes.starter_empty", contains = "nothing — a blank canvas (no ground, no lighting, no player)" },
	{ id = "flat", source = "@builtin::scenes.starter_flat", contains = "ground + lighting (sun/ambient/sky), no player" },
	{ id = "player", source = "@builtin::scenes.starter_player", contains = "ground + lighting + the default player (a joining user's avatar replaces the body)" },
	{ id = "menu", source = "@builtin::scenes.starter_menu", contains = "lighting only, no ground, no player — title screens / UI" },
}

function M.sceneTemplate(id)
	for _, template in ipairs(M.SCENE_TEMPLATES) do
		if template.id == id then
			return template
		end
	end
	return nil
end

-- A file whose name begins with "." or ends with ".meta" carries its scene's identity: copies
-- and replacements leave it where it is.
function M.isIdentityFile(name)
	return string.sub(name, 1, 1) == "." or string.sub(name, -5) == ".meta"
end

-- The content files under a scene folder, as sorted paths relative to it.
function M.contentFiles(folder)
	local out = {}
	local function walk(dir, prefix, depth)
		local ok, entries = pcall(vfs.list, dir)
		if not ok or type(entries) ~= "table" or depth > 32 then
			return
		end
		for _, item in ipairs(entries) do
			if type(item) == "table" and type(item.name) == "string" and not M.isIdentityFile(item.name) then
				local path = if type(item.path) == "string" then item.path else dir .. "/" .. item.name
				if item.isDirectory == true then
					walk(path, prefix .. item.name .. "/", depth + 1)
				else
					table.insert(out, prefix .. item.name)
				end
			end
		end
	end
	walk(folder, "", 0)
	table.sort(out)
	return out
end

-- The engine's layer API by function name; a build without it gets a refusal that says so
-- instead of a call of nil.
function M.layerApi(name)
	local fn = type(layers) == "table" and layers[name] or nil
	if type(fn) ~= "function" then
		error(string.format("layers.%s is not available in this engine build", name), 0)
	end
	return fn
end

-- The engine's asset API: the public module where the world has it, else the native table
-- underneath (same resolve and ref).
function M.assetApi(name)
	local api = if type(asset) == "table" then asset elseif type(__asset) == "table" then __asset else nil
	local fn = api and api[name] or nil
	if type(fn) ~= "function" then
		error(string.format("asset.%s is not available in this engine build", name), 0)
	end
	return fn
end

-- asset.resolve / asset.ref with failures caught: the asset, or nil. A scene comes as the
-- scene loader's asset (with discard), also for a scene the asset index does not know yet.
function M.tryAsset(name, value, assetType)
	if assetType == "scene" then
		return (require("@builtin::modules.scene_loader").sceneAsset(value))
	end
	local ok, found = pcall(function()
		return M.assetApi(name)(value, assetType)
	end)
	return if ok then found else nil
end

-- The active layer as an object with its methods; nil when there is none (or the engine only
-- answers its guid).
function M.activeLayer()
	local ok, layer = pcall(function()
		local active = layers.active
		if type(active) == "function" then
			active = active()
		end
		return active
	end)
	return if ok and type(layer) == "table" then layer else nil
end

function M.layerName(layer)
	local ok, name = pcall(function()
		return layer.name
	end)
	return if ok and type(name) == "string" then name else nil
end

-- The loaded layer of that name, or nil.
function M.findLayer(name)
	local ok, layer = pcall(function()
		return M.layerApi("find")(name)
	end)
	return if ok and type(layer) == "table" then layer else nil
end

function M.isLoaded(name)
	local ok, loaded = pcall(function()
		return M.layerApi("is_loaded")(name)
	end)
	return ok and loaded == true
end

function M.assetPath(value)
	local ok, path = pcall(function()
		return value.path
	end)
	return if ok and type(path) == "string" and path ~= "" then path else nil
end

-- Copies every content file of the template's folder to destPath and loads the copy.
function M.mintSceneFrom(sourceRef, destPath)
	local source = M.tryAsset("resolve", sourceRef, "scene")
	local sourcePath = if source ~= nil then M.assetPath(source) else nil
	if sourcePath == nil then
		error("scene.create: template source not found: " .. tostring(sourceRef), 0)
	end
	for _, relative in ipairs(M.contentFiles(sourcePath)) do
		local okRead, bytes = pcall(vfs.read, sourcePath .. "/" .. relative)
		if okRead and bytes ~= nil then
			local written, reason = vfs.write(destPath .. "/" .. relative, bytes)
			if written == false then
				error(string.format("scene.create: write failed for '%s/%s': %s", destPath, relative, tostring(reason)), 0)
			end
		end
	end
	-- The index learns of the new folder on the next frame.
	task.wait()
	local minted = M.tryAsset("ref", destPath, "scene")
	if minted == nil then
		error("scene.create: could not resolve the minted scene asset at " .. destPath, 0)
	end
	M.layerApi("load")(minted)
	local stem = string.match(destPath, "([^/]+)%.scene$")
	M.setLastSceneName(stem or destPath)
	return minted
end

return M

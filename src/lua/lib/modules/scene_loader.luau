--!nocheck
-- Scenes as layers of the world: loading a scene folder's scene.json into entities that carry
-- the layer's guid, unloading and reloading it, saving the live layer back to its own file and
-- throwing its unsaved overlay away. The engine keeps the layer table (__layers); this module
-- is the loader on top of it and the public `layers` API the prelude installs.
--
-- Layer creation and unloading are applied by the frame after the call, so the module keeps its
-- own record of the layers it loaded: a tool that loads a scene can find it at once, without
-- waiting for the engine's snapshot to catch up.

local Json = require("@builtin::modules.json")

local Loader = {}

local SCENE_FILE = "scene.json"
local DIRTY_FOLDER = "scene_dirty"

local records = {} -- guid -> record of a layer this module loaded
local order = {} -- guids in load order
local released = {} -- guids unloaded here, which the engine's snapshot may still list a while

local function warn(text)
	pcall(function()
		log.warn("[scene] " .. text)
	end)
end

local function strip_trailing_slash(path)
	while #path > 1 and string.sub(path, -1) == "/" do
		path = string.sub(path, 1, -2)
	end
	return path
end

-- The folder of a scene named by a path: a ".scene" folder, or its scene.json.
local function folder_of(path)
	path = strip_trailing_slash(path)
	if string.sub(path, -#SCENE_FILE - 1) == "/" .. SCENE_FILE then
		path = string.sub(path, 1, -#SCENE_FILE - 2)
	end
	return path
end

local function folder_name(path)
	local leaf = string.match(path, "([^/]+)$") or path
	return (string.gsub(leaf, "%.scene$", ""))
end

-- The conventional folder of a scene given by name: the world's scenes, or a library's when the
-- name is scoped with "@".
local function conventional_folder(name)
	if string.sub(name, 1, 1) == "@" then
		return "/vorn/source/libs/" .. name .. ".scene"
	end
	return "/vorn/source/scenes/" .. name .. ".scene"
end

local function exists(path)
	local ok, found = pcall(vfs.exists, path)
	return ok and found == true
end

local function field(value, key)
	local ok, found = pcall(function()
		return value[key]
	end)
	return if ok then found else nil
end

-- ---- Scene assets ----------------------------------------------------------------------------

local SceneAssetMeta = {}
SceneAssetMeta.__index = SceneAssetMeta

function SceneAssetMeta.__tostring(self)
	return "SceneAsset(" .. tostring(self.identity) .. ")"
end

local function make_scene_asset(path, guid, identity)
	return setmetatable({
		__ref = identity,
		guid = guid,
		identity = identity,
		path = path,
		name = folder_name(path),
		type = "scene",
	}, SceneAssetMeta)
end

-- A scene asset for anything that names a scene: an asset handle, a layer, a path, a name or
-- an identity. Nil and a reason when nothing names an existing scene.
function Loader.sceneAsset(ref)
	if getmetatable(ref) == SceneAssetMeta then
		return ref
	end
	local path, guid, identity = nil, nil, nil
	if type(ref) == "table" then
		local scene_of = field(ref, "sceneAsset")
		if type(scene_of) == "function" then
			return scene_of(ref)
		end
		path, guid, identity = field(ref, "path"), field(ref, "guid"), field(ref, "identity")
		if type(path) ~= "string" or path == "" then
			local text = guid or identity or field(ref, "__ref")
			if type(text) ~= "string" then
				return nil, "a scene reference needs a path, guid or identity"
			end
			ref = text
			path = nil
		end
	end
	if path == nil then
		if type(ref) ~= "string" or ref == "" then
			return nil, "a scene is named by a non-empty string or an asset reference"
		end
		local native = rawget(_G, "__asset")
		if type(native) == "table" and type(native.tryResolve) == "function" then
			local ok, handle = pcall(native.tryResolve, ref, "scene")
			if ok and type(handle) == "table" and type(handle.path) == "string" then
				path, guid, identity = handle.path, handle.guid, handle.identity
			end
		end
		if path == nil then
			path = if string.sub(ref, 1, 1) == "/" then ref else conventional_folder(ref)
		end
	end
	path = folder_of(path)
	if not exists(path .. "/" .. SCENE_FILE) then
		return nil, string.format("no scene at '%s' (its %s is missing)", path, SCENE_FILE)
	end
	if type(guid) ~= "string" or guid == "" then
		guid = path
	end
	if type(identity) ~= "string" or identity == "" then
		identity = path
	end
	return make_scene_asset(path, guid, identity)
end

-- Every file below a folder, recursively, as full paths.
local function files_below(folder)
	local out = {}
	local function walk(dir, depth)
		if depth > 32 then
			return
		end
		local ok, entries = pcall(vfs.list, dir)
		if not ok or type(entries) ~= "table" then
			return
		end
		for _, item in ipairs(entries) do
			if type(item) == "table" and type(item.name) == "string" then
				local path = if type(item.path) == "string" then item.path else dir .. "/" .. item.name
				if item.isDirectory == true then
					walk(path, depth + 1)
				else
					table.insert(out, path)
				end
			end
		end
	end
	walk(folder, 0)
	table.sort(out)
	return out
end

-- ---- Reading a scene -------------------------------------------------------------------------

local function read_json(path)
	local ok, text = pcall(vfs.read, path)
	if not ok or type(text) ~= "string" or text == "" then
		return nil
	end
	local body = Json.decode(text)
	return if type(body) == "table" then body else nil
end

-- The scene's entity records: the committed scene.json with the unsaved overlay over it, one
-- file per changed entity (a full record, or a tombstone for an entity removed since the save).
local function scene_records(path)
	local body = read_json(path .. "/" .. SCENE_FILE)
	if body == nil then
		return nil, string.format("%s/%s does not hold a scene document", path, SCENE_FILE)
	end
	local list, index = {}, {}
	if type(body.entities) == "table" then
		for _, entry in ipairs(body.entities) do
			if type(entry) == "table" then
				table.insert(list, entry)
				if type(entry.id) == "string" then
					index[entry.id] = #list
				end
			end
		end
	end
	for _, file in ipairs(files_below(path .. "/" .. DIRTY_FOLDER .. "/entities")) do
		local id = string.match(file, "([^/]+)%.json$")
		local entry = if id ~= nil then read_json(file) else nil
		if entry ~= nil then
			local at = index[id]
			if entry.tombstone == true then
				if at ~= nil then
					list[at] = false
				end
			else
				entry.id = entry.id or id
				if at ~= nil then
					list[at] = entry
				else
					table.insert(list, entry)
					index[id] = #list
				end
			end
		end
	end
	local kept = {}
	for _, entry in ipairs(list) do
		if entry then
			table.insert(kept, entry)
		end
	end
	return body, kept
end

local function parent_of(entry)
	local parent = entry.parentId or entry.parent
	return if type(parent) == "string" and parent ~= "" then parent else nil
end

-- Parents before their children, otherwise in file order. An entry whose parent chain leads
-- back to itself is returned in `cyclic`: it is spawned at the root, since attaching it would
-- make the world's hierarchy a loop.
local function spawn_order(entries)
	local by_id = {}
	for _, entry in ipairs(entries) do
		if type(entry.id) == "string" then
			by_id[entry.id] = entry
		end
	end
	local out, placed, visiting, cyclic = {}, {}, {}, {}
	local function place(entry)
		if placed[entry] or visiting[entry] then
			return
		end
		visiting[entry] = true
		local parent = parent_of(entry)
		local parent_entry = if parent ~= nil then by_id[parent] else nil
		if parent_entry ~= nil then
			if visiting[parent_entry] then
				cyclic[entry] = true
			else
				place(parent_entry)
			end
		end
		visiting[entry] = nil
		placed[entry] = true
		table.insert(out, entry)
	end
	for _, entry in ipairs(entries) do
		place(entry)
	end
	return out, cyclic
end

-- A placement field as the file holds it: `size` finite numbers in an array or under x, y, z
-- (and w); the scale may also be one number. Anything else is reported and left out, so that
-- the entity still loads with its default instead of being dropped.
local PLACEMENT_KEYS = { "x", "y", "z", "w" }
local function placement(label, entry, key, size)
	local value = entry[key]
	if value == nil then
		return nil
	end
	local function finite(n)
		return type(n) == "number" and n == n and n ~= math.huge and n ~= -math.huge
	end
	if key == "scale" and finite(value) then
		return value
	end
	if type(value) == "vector" and size == 3 then
		return value
	end
	if type(value) == "table" then
		local array = #value > 0
		local ok = not array or #value == size
		for i = 1, size do
			if not finite(if array then value[i] else value[PLACEMENT_KEYS[i]]) then
				ok = false
			end
		end
		if ok then
			return value
		end
	end
	warn(string.format(
		"scene '%s': entity '%s' has an unusable %s (%s); loaded with the default",
		label,
		tostring(entry.id or entry.name),
		key,
		if type(value) == "table" then "a table that is not " .. size .. " numbers" else type(value)
	))
	return nil
end

-- A record's components as (type, data) pairs: the array form { { type, name?, data? } } or a
-- map of type to data.
local function component_pairs(entry)
	local out = {}
	local components = entry.components
	if type(components) ~= "table" then
		return out
	end
	if #components > 0 then
		for _, item in ipairs(components) do
			if type(item) == "table" and type(item.type) == "string" then
				table.insert(out, { item.type, if type(item.data) == "table" then item.data else {} })
			end
		end
	else
		local names = {}
		for name in pairs(components) do
			if type(name) == "string" then
				table.insert(names, name)
			end
		end
		table.sort(names)
		for _, name in ipairs(names) do
			local data = components[name]
			table.insert(out, { name, if type(data) == "table" then data else {} })
		end
	end
	return out
end

local function spawn_entities(guid, label, entries)
	local ids = {}
	local ordered, cyclic = spawn_order(entries)
	for _, entry in ipairs(ordered) do
		local parent = parent_of(entry)
		if cyclic[entry] then
			warn(string.format(
				"scene '%s': entity '%s' is its own ancestor through parent '%s'; loaded without a parent",
				label,
				tostring(entry.id),
				tostring(parent)
			))
			parent = nil
		end
		local opts = {
			scene_owner = guid,
			id = if type(entry.id) == "string" and entry.id ~= "" then entry.id else nil,
			parent = parent,
			position = placement(label, entry, "position", 3),
			rotation = placement(label, entry, "rotation", 4),
			scale = placement(label, entry, "scale", 3),
			hidden = entry.hidden == true,
		}
		local ok, proxy = pcall(entity.spawn, if type(entry.name) == "string" then entry.name else "Entity", opts)
		if not ok then
			warn(string.format("scene '%s': entity '%s' not spawned: %s", label, tostring(entry.id), tostring(proxy)))
		else
			table.insert(ids, proxy.id)
			for _, pair in ipairs(component_pairs(entry)) do
				local added, why = pcall(function()
					proxy.component.add(pair[1], pair[2])
				end)
				if not added then
					warn(string.format("scene '%s': %s on '%s' not attached: %s", label, pair[1], proxy.id, tostring(why)))
				end
			end
		end
	end
	return ids
end

-- ---- Layers ----------------------------------------------------------------------------------

local LayerMeta = {}
local LayerMethods = {}

local function snapshot_rows()
	local ok, rows = pcall(function()
		return __layers.loaded()
	end)
	return if ok and type(rows) == "table" then rows else {}
end

local function is_engine_loaded(guid)
	for _, row in ipairs(snapshot_rows()) do
		if type(row) == "table" and row.guid == guid then
			return true
		end
	end
	return false
end

local function make_layer(record)
	return setmetatable({ __guid = record.guid }, LayerMeta)
end

-- The record behind a layer object: one this module loaded, or one the engine lists that some
-- other loader made (read-only, rebuilt from the snapshot each time).
local function live_record(guid)
	local record = records[guid]
	if record ~= nil then
		return record
	end
	if released[guid] then
		return nil
	end
	for _, row in ipairs(snapshot_rows()) do
		if type(row) == "table" and row.guid == guid then
			return {
				guid = guid,
				name = row.name or "",
				additive = row.additive == true,
				persistent = row.persistent == true,
				visible = row.visible ~= false,
				foreign = true,
			}
		end
	end
	return nil
end

local Getters = {
	guid = function(r)
		return r.guid
	end,
	name = function(r)
		return r.name
	end,
	path = function(r)
		return r.path
	end,
	additive = function(r)
		return r.additive == true
	end,
	persistent = function(r)
		return r.persistent == true
	end,
	visible = function(r)
		return r.visible ~= false
	end,
	state = function(r)
		return r.state or "loaded"
	end,
	loaded = function(_)
		return true
	end,
	ready = function(_)
		return true
	end,
	asset = function(r)
		return r.asset
	end,
	sceneIdentity = function(r)
		return r.asset and r.asset.identity or nil
	end,
	playerIntent = function(r)
		return r.playerIntent
	end,
}

function LayerMeta.__index(self, key)
	local method = LayerMethods[key]
	if method ~= nil then
		return method
	end
	local getter = Getters[key]
	if getter == nil then
		return nil
	end
	local record = live_record(rawget(self, "__guid"))
	if record == nil then
		if key == "loaded" or key == "ready" then
			return false
		end
		if key == "state" then
			return "unloaded"
		end
		return if key == "guid" then rawget(self, "__guid") else nil
	end
	return getter(record)
end

function LayerMeta.__newindex(self, key, value)
	local record = records[rawget(self, "__guid")]
	if key == "playerIntent" then
		if record == nil then
			error("layer '" .. tostring(rawget(self, "__guid")) .. "' is not loaded by this world's scene loader", 2)
		end
		if value ~= nil and type(value) ~= "string" then
			error("playerIntent must be a string", 2)
		end
		record.playerIntent = value
		return
	end
	error("SceneLayer." .. tostring(key) .. " cannot be set", 2)
end

-- `layers.active` is a property; `layers.active()` reads the same layer.
function LayerMeta.__call(self)
	return self
end

function LayerMeta.__tostring(self)
	return "SceneLayer(" .. tostring(self.name) .. ")"
end

function LayerMeta.__eq(a, b)
	return rawget(a, "__guid") == rawget(b, "__guid")
end

local function require_record(layer, what)
	local record = records[rawget(layer, "__guid")]
	if record == nil then
		error(string.format("%s: layer '%s' is not loaded by this world's scene loader", what, tostring(rawget(layer, "__guid"))), 0)
	end
	return record
end

function LayerMethods.sceneAsset(self)
	local record = live_record(rawget(self, "__guid"))
	return if record ~= nil then record.asset else nil
end

function LayerMethods.set_visible(self, visible)
	local guid = rawget(self, "__guid")
	if visible == false then
		__layers.hide(guid)
	else
		__layers.show(guid)
	end
	local record = records[guid]
	if record ~= nil then
		record.visible = visible ~= false
	end
end

function LayerMethods.unload(self)
	return Loader.unload(rawget(self, "__guid"))
end

function LayerMethods.reload(self)
	return Loader.reload(rawget(self, "__guid"))
end

function LayerMethods.save(self)
	return Loader.save(require_record(self, "SceneLayer.save"))
end

local function wait_a_frame()
	if coroutine.isyieldable() then
		task.wait()
	end
end

local function forget(guid)
	records[guid] = nil
	for i, g in ipairs(order) do
		if g == guid then
			table.remove(order, i)
			break
		end
	end
	released[guid] = true
end

-- Unloads a layer by guid (or anything `find` takes). False and a reason when none is loaded.
function Loader.unload(ref)
	local layer = if type(ref) == "string" and live_record(ref) ~= nil then make_layer(live_record(ref)) else Loader.find(ref)
	if layer == nil then
		return false, "no loaded scene layer '" .. tostring(ref) .. "'"
	end
	local guid = rawget(layer, "__guid")
	__layers.unload(guid)
	forget(guid)
	return true
end

local function root_guid()
	for _, guid in ipairs(order) do
		if records[guid] ~= nil and not records[guid].additive then
			return guid
		end
	end
	for _, row in ipairs(snapshot_rows()) do
		if type(row) == "table" and row.additive ~= true and not released[row.guid] then
			return row.guid
		end
	end
	return nil
end

-- Loads a scene as a layer and returns it. The scene replaces the current root layer unless
-- opts.additive; loading a scene that is loaded already loads it afresh.
function Loader.load(ref, opts)
	opts = if type(opts) == "table" then opts else {}
	local scene, why = Loader.sceneAsset(ref)
	if scene == nil then
		error(why, 0)
	end
	local body, entries = scene_records(scene.path)
	if body == nil then
		error(entries, 0)
	end
	local additive = opts.additive == true
	local unloaded = false
	if live_record(scene.guid) ~= nil then
		Loader.unload(scene.guid)
		unloaded = true
	end
	if not additive then
		local root = root_guid()
		if root ~= nil then
			Loader.unload(root)
			unloaded = true
		end
	end
	-- The unload's despawns are applied by the frame; spawning the same ids before that would
	-- have them despawned right after.
	if unloaded then
		wait_a_frame()
	end
	local record = {
		guid = scene.guid,
		name = scene.name,
		path = scene.path,
		asset = scene,
		additive = additive,
		persistent = opts.persistent == true,
		visible = true,
		state = "loaded",
		playerIntent = if type(body.player) == "string" then body.player else nil,
	}
	local created, refusal = __layers.create(scene.guid, {
		name = scene.name,
		additive = additive,
		persistent = record.persistent,
		source = scene.path,
	})
	if created == false then
		error(tostring(refusal), 0)
	end
	released[scene.guid] = nil
	records[scene.guid] = record
	table.insert(order, scene.guid)
	if not additive then
		pcall(__layers.setActive, scene.guid)
	end
	-- The scene's own entities are what the file already says: loading them marks nothing for
	-- the overlay.
	pcall(__scene_load.begin)
	local spawned, ids = pcall(spawn_entities, scene.guid, scene.name, entries)
	pcall(__scene_load.finish)
	if not spawned then
		error(ids, 0)
	end
	record.ids = ids
	return make_layer(record)
end

function Loader.reload(ref)
	local layer = Loader.find(ref)
	if layer == nil then
		error("no loaded scene layer '" .. tostring(ref) .. "'", 0)
	end
	local record = require_record(layer, "layers.reload")
	return Loader.load(record.asset, { additive = record.additive, persistent = record.persistent })
end

local function matches(record, ref)
	if type(ref) ~= "string" then
		return false
	end
	if record.guid == ref or record.name == ref or record.path == ref then
		return true
	end
	local scene = record.asset
	return scene ~= nil and (scene.identity == ref or scene.path == folder_of(ref))
end

-- The loaded layer that a name, guid, path, identity, scene asset or layer names; nil when none.
function Loader.find(ref)
	if type(ref) == "table" then
		if getmetatable(ref) == LayerMeta then
			return if live_record(rawget(ref, "__guid")) ~= nil then ref else nil
		end
		local guid = field(ref, "guid")
		if type(guid) == "string" and live_record(guid) ~= nil then
			return make_layer(live_record(guid))
		end
		ref = field(ref, "path") or field(ref, "identity")
	end
	if type(ref) ~= "string" or ref == "" then
		return nil
	end
	for _, guid in ipairs(order) do
		if matches(records[guid], ref) then
			return make_layer(records[guid])
		end
	end
	for _, row in ipairs(snapshot_rows()) do
		if type(row) == "table" and not released[row.guid] and records[row.guid] == nil and (row.guid == ref or row.name == ref) then
			return make_layer(live_record(row.guid))
		end
	end
	return nil
end

function Loader.is_loaded(ref)
	return Loader.find(ref) ~= nil
end

-- Every loaded layer, root first, then the additive ones in load order.
function Loader.list()
	local out, seen = {}, {}
	local root = root_guid()
	if root ~= nil and live_record(root) ~= nil then
		table.insert(out, make_layer(live_record(root)))
		seen[root] = true
	end
	for _, guid in ipairs(order) do
		if not seen[guid] then
			table.insert(out, make_layer(records[guid]))
			seen[guid] = true
		end
	end
	for _, row in ipairs(snapshot_rows()) do
		if type(row) == "table" and not seen[row.guid] and not released[row.guid] then
			table.insert(out, make_layer(live_record(row.guid)))
			seen[row.guid] = true
		end
	end
	return out
end

function Loader.active()
	local guid = nil
	pcall(function()
		guid = __layers.active()
	end)
	if type(guid) == "string" and guid ~= "" and live_record(guid) ~= nil then
		return make_layer(live_record(guid))
	end
	local root = root_guid()
	return if root ~= nil and live_record(root) ~= nil then make_layer(live_record(root)) else nil
end

-- ---- Saving and discarding -------------------------------------------------------------------

local function plain(value, depth)
	depth = depth or 0
	if type(value) ~= "table" then
		return if type(value) == "function" or type(value) == "userdata" or type(value) == "thread" then nil else value
	end
	if depth > 32 then
		return nil
	end
	local out = {}
	for k, v in pairs(value) do
		if type(k) == "string" or type(k) == "number" then
			out[k] = plain(v, depth + 1)
		end
	end
	return out
end

local function vec_array(v, keys)
	if type(v) ~= "table" then
		return nil
	end
	local out = {}
	for i, key in ipairs(keys) do
		local n = v[key] or v[i]
		if type(n) ~= "number" then
			return nil
		end
		out[i] = n
	end
	return Json.array(out)
end

-- One saved record per live entity of the layer, the engine's census giving what it holds.
local function live_entries(guid)
	local ok, rows = pcall(queryEntitiesTable)
	if not ok or type(rows) ~= "table" then
		return {}
	end
	local out = {}
	for _, row in ipairs(rows) do
		if type(row) == "table" and row.sceneLayer == guid and type(row.id) == "string" and row.temporary ~= true
			and string.sub(tostring(row.name), 1, 2) ~= "__" then
			local entry = { id = row.id, name = row.name }
			-- The census can trail a transform written this frame; the entity itself cannot.
			local t = if type(row.transform) == "table" then row.transform else {}
			local okPose, pose = pcall(function()
				local proxy = entity(row.id)
				return { position = proxy.localPosition, rotation = proxy.localRotation, scale = proxy.localScale }
			end)
			if okPose and type(pose) == "table" then
				t = { position = pose.position or t.position, rotation = pose.rotation or t.rotation, scale = pose.scale or t.scale }
			end
			entry.position = vec_array(t.position, { "x", "y", "z" })
			entry.rotation = vec_array(t.rotation, { "x", "y", "z", "w" })
			entry.scale = vec_array(t.scale, { "x", "y", "z" })
			if type(row.parentId) == "string" and row.parentId ~= "" then
				entry.parentId = row.parentId
			end
			if row.hidden == true then
				entry.hidden = true
			end
			local types = {}
			if type(row.components) == "table" then
				for name, item in pairs(row.components) do
					if type(name) == "string" and type(item) == "table" and type(item.type) == "string" then
						table.insert(types, { name = name, item = item })
					end
				end
			end
			table.sort(types, function(a, b)
				return a.name < b.name
			end)
			local components = {}
			for _, found in ipairs(types) do
				local okData, data = pcall(function()
					return entity(row.id).component.get(found.item.type)
				end)
				data = if okData and type(data) == "table" then plain(data) else plain(found.item.init_data)
				local component = { type = found.item.type, name = found.item.name }
				if type(data) == "table" and next(data) ~= nil then
					component.data = data
				end
				table.insert(components, component)
			end
			if #components > 0 then
				entry.components = Json.array(components)
			end
			table.insert(out, entry)
		end
	end
	table.sort(out, function(a, b)
		return a.id < b.id
	end)
	return out
end

local function clear_overlay(path)
	local removed = 0
	for _, file in ipairs(files_below(path .. "/" .. DIRTY_FOLDER)) do
		local ok, done = pcall(vfs.remove, file)
		if ok and done ~= false then
			removed += 1
		end
	end
	return removed
end

-- An entity id becomes a file name in the overlay folder; anything that could leave it is
-- refused.
local function overlay_file_name(id)
	if type(id) ~= "string" or id == "" or #id > 200 or string.find(id, "^%.") or not string.find(id, "^[%w%-_%.]+$") then
		return nil
	end
	return id .. ".json"
end

-- The overlay of a scene: one row per entity file, a full record or a tombstone.
function Loader.readDirtyEntityOverlay(ref)
	local scene = Loader.sceneAsset(ref)
	if scene == nil then
		return {}
	end
	local out = {}
	for _, file in ipairs(files_below(scene.path .. "/" .. DIRTY_FOLDER .. "/entities")) do
		local id = string.match(file, "([^/]+)%.json$")
		local body = if id ~= nil then read_json(file) else nil
		if body ~= nil then
			table.insert(out, { id = id, body = body, tombstoned = body.tombstone == true })
		end
	end
	return out
end

-- Writes what the user changed since the last flush into each changed scene's overlay: the
-- entity's live record, or a tombstone once it is gone. Until this module loads a scene the
-- marks stay for whoever else saves; after that, marks of layers it did not load have no
-- folder to go to and are dropped.
function Loader.flushDirty()
	if next(records) == nil then
		return
	end
	pcall(__save.triggerOnBeforeSave)
	local ok, rows = pcall(__save.takeDirtyEntities)
	if not ok or type(rows) ~= "table" then
		return
	end
	local alive = nil
	for _, row in ipairs(rows) do
		local record = if type(row) == "table" then records[row.scene] else nil
		if record ~= nil and type(row.entities) == "table" then
			if alive == nil then
				alive = {}
				local okRows, census = pcall(queryEntitiesTable)
				for _, item in ipairs(if okRows and type(census) == "table" then census else {}) do
					if type(item) == "table" and type(item.id) == "string" then
						alive[item.id] = true
					end
				end
			end
			local live = {}
			for _, entry in ipairs(live_entries(record.guid)) do
				live[entry.id] = entry
			end
			local folder = record.path .. "/" .. DIRTY_FOLDER .. "/entities/"
			for _, id in ipairs(row.entities) do
				local file = overlay_file_name(id)
				local body = live[id] or (if alive[id] then nil else { id = id, tombstone = true })
				if file == nil then
					warn(string.format("scene '%s': entity id '%s' cannot name an overlay file", record.name, tostring(id)))
				elseif body ~= nil then
					local written, reason = vfs.write(folder .. file, Json.encodePretty(body))
					if written == false then
						warn(string.format("could not write %s%s: %s", folder, file, tostring(reason)))
					end
				end
			end
		end
	end
end

-- Edits reach the overlay on the frame after they were made.
pcall(__save.onMarksLanded, function()
	Loader.flushDirty()
end)

-- Writes the layer's live entities into its own scene.json (no other scene is written); the
-- document's other blocks are kept, the unsaved overlay is folded in and dropped.
function Loader.save(record)
	Loader.flushDirty()
	local path = record.path
	local body = read_json(path .. "/" .. SCENE_FILE) or { format = "scene", version = 7 }
	body.entities = Json.array(live_entries(record.guid))
	if type(record.playerIntent) == "string" and (body.player == nil or type(body.player) == "string") then
		body.player = record.playerIntent
	end
	local written, reason = vfs.write(path .. "/" .. SCENE_FILE, Json.encodePretty(body))
	if written == false then
		error(string.format("could not write %s/%s: %s", path, SCENE_FILE, tostring(reason)), 0)
	end
	clear_overlay(path)
	return true
end

-- Throws the scene's unsaved state away: the on-disk overlay goes, and a loaded scene is loaded
-- again from its saved file, so live edits made since the save go with it.
function SceneAssetMeta.discard(self)
	if not exists(self.path .. "/" .. SCENE_FILE) then
		return false
	end
	-- Edits not yet flushed would land in the overlay after it was thrown away.
	Loader.flushDirty()
	clear_overlay(self.path)
	local layer = Loader.find(self.guid)
	if layer ~= nil and records[rawget(layer, "__guid")] ~= nil then
		Loader.reload(layer)
	end
	return true
end

-- ---- The public table ------------------------------------------------------------------------

local Public = {
	load = Loader.load,
	reload = Loader.reload,
	unload = Loader.unload,
	find = Loader.find,
	is_loaded = Loader.is_loaded,
	list = Loader.list,
}

Loader.layers = setmetatable({}, {
	__index = function(_, key)
		if key == "active" then
			return Loader.active()
		end
		return Public[key]
	end,
	__newindex = function(_, key)
		error("layers." .. tostring(key) .. " cannot be set", 2)
	end,
})

return Loader

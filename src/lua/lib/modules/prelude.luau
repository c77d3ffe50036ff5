--!nocheck
-- The prelude runs once in the world's scripting context, after the engine's namespaces are
-- installed and before the globals are sealed. It puts the public engine surface in place
-- over the internal namespaces.

local engine = rawget(_G, "engine")
if type(engine) ~= "table" then
	engine = {}
	rawset(_G, "engine", engine)
end

-- The engine mode: "edit" or "play".
function engine.mode()
	return __mode.get()
end

-- fn(newMode, oldMode) runs on every mode switch, and once at boot with an empty old mode.
function engine.onModeChange(fn)
	return __mode.onChange(fn)
end

-- fn() runs once the bound world's content is in the VFS (the trusted VM's world.markReady).
function engine.onWorldReady(fn)
	return __mode.onWorldReady(fn)
end

-- fn() runs before the bound world unbinds or is swapped out.
function engine.onWorldUnloading(fn)
	return __mode.onWorldUnloading(fn)
end

-- ---- Component declarations ------------------------------------------------------------------

-- Component modules declare fields with `Field.<kind>(default, mode)`, events with
-- `Event(payload?, mode?)` and derived fields with `computed(fn)`; the engine builds each
-- instance's events through `__component_events`.
do
	local declarations = require("@builtin::modules.field")
	rawset(_G, "Field", declarations.Field)
	rawset(_G, "Event", declarations.Event)
	rawset(_G, "computed", declarations.computed)
	rawset(_G, "Sync", declarations.Sync)
	rawset(_G, "NoSync", declarations.NoSync)
	rawset(_G, "Serialized", declarations.Serialized)
	rawset(_G, "__component_events", require("@builtin::modules.component_events"))
end

-- ---- Entity proxies ---------------------------------------------------------------------------

-- The handle scripts hold for an entity. The engine keeps only ids and asks for a proxy
-- whenever it hands an entity to a script; `id` is the raw id, `__id` the same for readers
-- that accept either.
local ProxyMeta = {}
local Methods = {}

local function vec3(x, y, z)
	return { x = x, y = y, z = z }
end

local function quat(x, y, z, w)
	return { x = x, y = y, z = z, w = w }
end

-- The spatial members: position and rotation are world space, the local* ones relative to
-- the parent. Each read is one engine call returning the whole value.
local Readers = {
	position = function(id)
		return vec3(__native_transform.worldPosition(id))
	end,
	rotation = function(id)
		return quat(__native_transform.worldRotation(id))
	end,
	localPosition = function(id)
		return vec3(__native_transform.position(id))
	end,
	localRotation = function(id)
		return quat(__native_transform.rotation(id))
	end,
	localScale = function(id)
		return vec3(__native_transform.scale(id))
	end,
	lossyScale = function(id)
		return vec3(__native_transform.lossyScale(id))
	end,
	name = function(id)
		return __native_entity.name(id)
	end,
	parent = function(id)
		local parent = entity.getParent(id)
		if parent == nil then
			return nil
		end
		return entity(parent)
	end,
	component = function(id)
		return __native_entity.component_subproxy(id)
	end,
}

local Writers = {
	position = function(id, v)
		__native_transform.worldPosition(id, v.x, v.y, v.z)
	end,
	rotation = function(id, q)
		__native_transform.worldRotation(id, q.x, q.y, q.z, q.w)
	end,
	localPosition = function(id, v)
		__native_transform.position(id, v.x, v.y, v.z)
	end,
	localRotation = function(id, q)
		__native_transform.rotation(id, q.x, q.y, q.z, q.w)
	end,
	localScale = function(id, v)
		if type(v) == "number" then
			__native_transform.scale(id, v, v, v)
		else
			__native_transform.scale(id, v.x, v.y, v.z)
		end
	end,
	name = function(id, name)
		__native_entity.rename(id, name)
	end,
}

function ProxyMeta.__index(self, key)
	local reader = Readers[key]
	if reader ~= nil then
		return reader(rawget(self, "id"))
	end
	return Methods[key]
end

function ProxyMeta.__newindex(self, key, value)
	local writer = Writers[key]
	if writer == nil then
		error("entity proxy has no writable member '" .. tostring(key) .. "'", 2)
	end
	writer(rawget(self, "id"), value)
end

function ProxyMeta.__tostring(self)
	return "entity(" .. rawget(self, "id") .. ")"
end

function ProxyMeta.__eq(a, b)
	return rawget(a, "id") == rawget(b, "id")
end

function Methods:despawn()
	entity.despawn(rawget(self, "id"))
end

-- opts.keepWorldTransform (default true) keeps the entity where it stands in the world.
function Methods:setParent(parent, opts)
	__native_entity.setParent(rawget(self, "id"), parent, opts)
end

function Methods:unparent(opts)
	__native_entity.unparent(rawget(self, "id"), opts)
end

function Methods:direction(axis)
	return vec3(__native_transform.direction(rawget(self, "id"), axis))
end

rawset(_G, "__build_entity_proxy", function(id)
	if type(id) ~= "string" or id == "" then
		error("__build_entity_proxy expects an entity id string", 2)
	end
	return setmetatable({ id = id, __id = id }, ProxyMeta)
end)

-- ---- The world's files ------------------------------------------------------------------------

rawset(_G, "vfs", require("@builtin::modules.vfs"))

-- ---- Native components under script names ------------------------------------------------------

if rawget(_G, "ecs") == nil then
	rawset(_G, "ecs", require("@builtin::modules.ecs"))
end

-- ---- Scene layers ---------------------------------------------------------------------------

-- The public layer API over the engine's layer table: load, find, reload and save scenes.
rawset(_G, "layers", require("@builtin::modules.scene_loader").layers)

-- ---- The analyzer ---------------------------------------------------------------------------

-- User code reaches the analyzer as `lsp`: the same functions as the internal table, in a table
-- of its own that scripts cannot rewrite.
local analyzer = rawget(_G, "__lsp")
if type(analyzer) == "table" and rawget(_G, "lsp") == nil then
	local lsp = {}
	for name, fn in analyzer do
		lsp[name] = fn
	end
	rawset(_G, "lsp", table.freeze(lsp))
end

-- ---- The debugger ---------------------------------------------------------------------------

-- Editor panels and agents drive the debugger as `debugger`; `continue` is a keyword, so the
-- same function is also `continue_`.
local debugger_api = rawget(_G, "__debugger")
if type(debugger_api) == "table" and rawget(_G, "debugger") == nil then
	local debugger = {}
	for name, fn in debugger_api do
		debugger[name] = fn
	end
	debugger.continue_ = debugger_api["continue"]
	rawset(_G, "debugger", table.freeze(debugger))
end

-- ---- The world's version control ---------------------------------------------------------------

local world = rawget(_G, "world")
if type(world) ~= "table" then
	world = {}
	rawset(_G, "world", world)
end
require("@builtin::modules.world_vcs").attach(world)

-- ---- The world entrypoint loader -------------------------------------------------------------

-- The world's own code starts here, and only here: once the world is ready, the entry file
-- is loaded like a scene entrypoint and its onWorldLoad runs. The file returns a table of
-- hooks; a file that defines a global onWorldLoad instead is served as well.
local WORLD_ENTRYPOINT = "/source/.world_entrypoint.luau"

local function load_world_entrypoint()
	local source = __vfs.read(WORLD_ENTRYPOINT)
	if source == nil then
		log.info("[world] no " .. WORLD_ENTRYPOINT .. "; the world has no entry script")
		return
	end
	local chunk, compile_error = loadstring(source, "=" .. WORLD_ENTRYPOINT)
	if chunk == nil then
		log.error("[world] " .. WORLD_ENTRYPOINT .. " failed to compile: " .. tostring(compile_error))
		return
	end
	local ok, hooks = pcall(chunk)
	if not ok then
		log.error("[world] " .. WORLD_ENTRYPOINT .. " failed: " .. tostring(hooks))
		return
	end
	local on_load = nil
	if type(hooks) == "table" then
		on_load = hooks.onWorldLoad
	end
	if on_load == nil then
		on_load = getfenv(chunk).onWorldLoad
	end
	if type(on_load) ~= "function" then
		return
	end
	local loaded, load_error = pcall(on_load)
	if not loaded then
		log.error("[world] onWorldLoad failed: " .. tostring(load_error))
	end
end

__mode.onWorldReady(load_world_entrypoint)

-- ---- Asset notifications -----------------------------------------------------------------------

-- The engine hands every written, removed or newly seeded world source to these three globals;
-- until they exist it keeps offering the notification again each frame. The world's own
-- component types and modules come alive here; library sources need nothing, the VFS write
-- hook registers and reloads them itself.
local SOURCE_ROOT = "/vorn/source/"
local LIBRARY_ROOT = "/vorn/source/libs/"

local function world_source(path)
	return type(path) == "string"
		and string.sub(path, 1, #SOURCE_ROOT) == SOURCE_ROOT
		and string.sub(path, 1, #LIBRARY_ROOT) ~= LIBRARY_ROOT
end

-- "<folder>/<Name>.component/init.luau" (or init.lua): the type's name is the folder's stem.
local function component_entry(path)
	return string.match(path, "/([^/]+)%.component/init%.luau$") or string.match(path, "/([^/]+)%.component/init%.lua$")
end

-- A Luau file anywhere inside a "<name>.module" folder belongs to that module.
local function in_module_folder(path)
	if not (string.match(path, "%.luau$") or string.match(path, "%.lua$")) then
		return false
	end
	return string.find(path, "%.module/") ~= nil
end

local function register_component(name, path)
	local source = __vfs.read(path)
	if type(source) == "string" then
		__components.register(name, source, path)
	end
end

rawset(_G, "__vorn_dispatch_asset_change", function(path, _kind, _origin)
	if not world_source(path) then
		return
	end
	local name = component_entry(path)
	if name ~= nil then
		register_component(name, path)
	elseif in_module_folder(path) then
		local source = __vfs.read(path)
		if type(source) == "string" then
			__modules.reload(path, source)
		end
	end
end)

rawset(_G, "__vorn_dispatch_asset_delete", function(path)
	if not world_source(path) then
		return
	end
	-- The folder or its entry file: either way the type is gone.
	local name = component_entry(path) or string.match(path, "/([^/]+)%.component/?$")
	if name ~= nil and __components.getSource(name) ~= nil then
		__components.unregister(name)
	end
end)

-- A component folder that arrived whole (a pull or a seeded template) registers from its entry.
rawset(_G, "__vorn_fire_asset_on_register", function(path)
	if not world_source(path) then
		return
	end
	local name = string.match(path, "/([^/]+)%.component/?$")
	if name == nil then
		return
	end
	for _, entry in { "init.luau", "init.lua" } do
		local file = string.gsub(path, "/?$", "/" .. entry)
		if __vfs.exists(file) then
			register_component(name, file)
			return
		end
	end
end)

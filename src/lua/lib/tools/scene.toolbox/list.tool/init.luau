--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

type SceneListScope = "world" | "library" | "all"
type SceneListing = {
	name: string,
	identity: string?,
	path: string?,
	scope: "world" | "library",
	loaded: boolean,
	active: boolean,
}
type SceneListResult = { scenes: { SceneListing }, scope: SceneListScope, count: number }

local SCOPES = { world = true, library = true, all = true }

--!desc Lists the scenes that can be loaded: the world's own, the libraries' or all of them,
--!  each with whether it is loaded now and whether it is the active one.
--!arg scope "world" (default), "library" or "all"
--!return { scenes = { { name, identity?, path?, scope, loaded, active } }, scope, count }
--!example tools.scene.list("all")
function M.list(scope: SceneListScope?): SceneListResult
	scope = if scope == nil then "world" else scope
	if not SCOPES[scope] then
		error('scene.list: scope must be "world", "library", or "all" (got \'' .. tostring(scope) .. "')", 0)
	end
	-- A loaded layer knows its scene by the identity it was loaded under, which for a scene
	-- named by its folder is the folder's path: an entry matches by either.
	local loaded, active = {}, {}
	pcall(function()
		for _, layer in ipairs(layers.list()) do
			for _, key in { layer.sceneIdentity, layer.path } do
				if key ~= nil then
					loaded[tostring(key)] = true
				end
			end
		end
	end)
	pcall(function()
		local layer = layers.active
		if layer ~= nil then
			active[tostring(layer.asset.identity)] = true
			if layer.path ~= nil then
				active[tostring(layer.path)] = true
			end
		end
	end)
	local function known(set, identity, path)
		return (identity ~= nil and set[identity] == true) or (type(path) == "string" and set[path] == true)
	end
	local scenes = {}
	pcall(function()
		for _, entry in ipairs(shared.assetApi("list")("scene")) do
			local identity = entry.identity and tostring(entry.identity) or nil
			local path = entry.path
			local library = (type(path) == "string" and string.find(path, "/libs/", 1, true) ~= nil)
				or (identity ~= nil and string.sub(identity, 1, 10) == "@builtin::")
			local where = if library then "library" else "world"
			if scope == "all" or scope == where then
				table.insert(scenes, {
					name = entry.name or identity or path,
					identity = identity,
					path = path,
					scope = where,
					loaded = known(loaded, identity, path),
					active = known(active, identity, path),
				})
			end
		end
	end)
	table.sort(scenes, function(a, b)
		if a.name == b.name then
			return tostring(a.identity) < tostring(b.identity)
		end
		return tostring(a.name) < tostring(b.name)
	end)
	return { scenes = scenes, scope = scope, count = #scenes }
end

return M

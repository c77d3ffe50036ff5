--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

type FromAssetOpts = {
	type: string?,
	name: string?,
	position: shared.Vector?,
	rotation: { number }?,
	scale: (number | shared.Vector)?,
	link: boolean?,
	synced: boolean?,
}
type FromAssetResult = {
	id: string,
	name: string,
	resolved: { category: string, identity: string?, path: string? },
}

local LABEL = "entityOps.fromAsset"
local OPTS = { "type", "name", "position", "rotation", "scale", "link", "synced" }

local function no_way(resolved, source)
	error(
		string.format(
			"%s: '%s' resolved as a '%s' — it has no way to become an entity (no :instantiate method). Pass `type` to select a different asset, or use a mesh/bundle.",
			LABEL,
			resolved.identity or source,
			resolved.category
		),
		0
	)
end

local function instantiate(resolved, source, raw)
	local ref = resolved.ref
	local method = type(ref) == "table" and ref.instantiate or nil
	if type(method) ~= "function" then
		no_way(resolved, source)
	end
	local made = raw and method(ref, nil, { raw = true }) or method(ref)
	if type(made) == "string" then
		return entity(made)
	end
	return made
end

local function spawn_with_model(name, model, material)
	local made = entity.spawn(name)
	local data = { model = model }
	if material ~= nil then
		data.material = material
	end
	made.component.add("Model", data)
	made.component.add("MeshCollider", { fit = "hull" })
	return made
end

local function builtin_mesh(name)
	local api = shared.assetApi()
	local ref_fn = api and rawget(api, "ref")
	if type(ref_fn) == "function" then
		return ref_fn(name, "mesh")
	end
	return shared.tryResolve(name, "mesh")
end

--!desc Resolves an asset string (name, identity or path; `type` narrows the category) and makes
--!  an entity of it by its category: a bundle or avatar instantiates (`link = false` bakes the
--!  hierarchy), a mesh gets a Model and a hull MeshCollider, a material shows on a sphere, a
--!  texture on a plane. Placement options are checked before anything is created. Use
--!  entityOps.spawn for entities built from components.
--!arg source an asset name, identity or path
--!arg opts { type, name, position, rotation, scale, link, synced }
--!return { id, name, resolved = { category, identity, path } }
--!example tools.entityOps.fromAsset("crate", { type = "mesh", position = { 0, 0, 2 } })
function M.fromAsset(source: string, opts: FromAssetOpts?): FromAssetResult
	if opts ~= nil and type(opts) ~= "table" then
		error(LABEL .. ": opts must be a table — e.g. { type = \"mesh\", position = { 0, 1, 0 } }", 0)
	end
	opts = opts or {}
	shared.assertKeys(opts, OPTS, LABEL, "opts")
	if opts.type ~= nil and type(opts.type) ~= "string" then
		error(LABEL .. ": type must be an asset category string (got " .. typeof(opts.type) .. ")", 0)
	end
	if opts.name ~= nil and (type(opts.name) ~= "string" or opts.name == "") then
		error(LABEL .. ": name must be a non-empty string (got " .. typeof(opts.name) .. ")", 0)
	end
	-- Placement values are read before anything exists, so a malformed one creates nothing.
	local position = opts.position ~= nil and shared.readVector(opts.position, 0, LABEL .. ": position") or nil
	local rotation = nil
	if opts.rotation ~= nil then
		local r = opts.rotation
		if type(r) ~= "table" or (#r ~= 3 and #r ~= 4) then
			error(LABEL .. ": rotation takes {x, y, z, w} (quaternion) or {pitch, yaw, roll} (euler degrees)", 0)
		end
		rotation = shared.toQuaternion(r, LABEL .. ": rotation")
	end
	local scale = nil
	if opts.scale ~= nil then
		scale = type(opts.scale) == "number" and { opts.scale, opts.scale, opts.scale }
			or shared.readVector(opts.scale, 1, LABEL .. ": scale")
	end
	local resolved = shared.resolveAsset(source, opts.type, LABEL)
	local name = opts.name or resolved.name
	if name == nil or name == "" then
		name = resolved.identity ~= nil and shared.refLabel(resolved.ref) or "asset"
	end
	name = shared.leaf(name)

	local made
	local category = resolved.category
	if category == "bundle" or category == "avatar" then
		made = instantiate(resolved, source, opts.link == false)
		if opts.name ~= nil then
			made.name = opts.name
		end
	elseif category == "mesh" then
		made = spawn_with_model(name, resolved.ref)
	elseif category == "material" then
		made = spawn_with_model(name, builtin_mesh("sphere"), resolved.ref)
	elseif category == "texture" then
		local api = shared.assetApi()
		local create = api and rawget(api, "create")
		if type(create) ~= "function" then
			no_way(resolved, source)
		end
		local material = create("material", name .. "_tex_material", {
			shader = "unlit",
			base_color_texture = resolved.path or resolved.identity or resolved.guid,
		})
		made = spawn_with_model(name, builtin_mesh("plane"), material)
	else
		made = instantiate(resolved, source, opts.link == false)
	end
	if position ~= nil then
		shared.setLocalPosition(made, position)
	end
	if rotation ~= nil then
		shared.setLocalRotation(made, rotation)
	end
	if scale ~= nil then
		shared.setLocalScale(made, scale)
	end
	if opts.synced ~= nil then
		pcall(__native_entity.setSynced, made.id, opts.synced == true)
	end
	return {
		id = made.id,
		name = made.name,
		resolved = { category = category, identity = resolved.identity, path = resolved.path },
	}
end

return M

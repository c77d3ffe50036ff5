--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

type Targets = shared.Targets
type TransformOps = {
	position: shared.Vector?,
	localPosition: shared.Vector?,
	rotation: { number }?,
	localRotation: { number }?,
	scale: (number | shared.Vector)?,
	offset: shared.Vector?,
	rotate: { number }?,
	scaleBy: (number | shared.Vector)?,
	space: ("world" | "local")?,
	snap: (number | shared.Vector)?,
}
type TransformTarget = TransformOps & { target: shared.TargetEntry }

local LABEL = "entityOps.transform"
local OPS = { "position", "localPosition", "rotation", "localRotation", "scale", "offset", "rotate", "scaleBy", "space", "snap" }
local EXCLUSIVE = {
	{ "position", "offset" },
	{ "localPosition", "offset" },
	{ "rotation", "rotate" },
	{ "localRotation", "rotate" },
	{ "scale", "scaleBy" },
}

local function validate(ops, where)
	shared.assertKeys(ops, OPS, LABEL, where)
	for _, pair in ipairs(EXCLUSIVE) do
		if ops[pair[1]] ~= nil and ops[pair[2]] ~= nil then
			error(
				string.format(
					"%s: pass either '%s' or '%s', not both — absolute and relative forms of the same channel are exclusive",
					LABEL,
					pair[1],
					pair[2]
				),
				0
			)
		end
	end
	if ops.space ~= nil and ops.space ~= "world" and ops.space ~= "local" then
		error(string.format('%s: space must be "world" or "local", got \'%s\'', LABEL, tostring(ops.space)), 0)
	end
end

local function scale_of(value, label)
	if type(value) == "number" then
		return { value, value, value }
	end
	return shared.readVector(value, 1, label)
end

local function apply(proxy, ops)
	local space = ops.space or "world"
	if ops.position ~= nil then
		shared.setWorldPosition(proxy, shared.readVector(ops.position, 0, LABEL .. ": position"))
	end
	if ops.localPosition ~= nil then
		shared.setLocalPosition(proxy, shared.readVector(ops.localPosition, 0, LABEL .. ": localPosition"))
	end
	if ops.rotation ~= nil then
		shared.setWorldRotation(proxy, shared.toQuaternion(ops.rotation, LABEL .. ": rotation"))
	end
	if ops.localRotation ~= nil then
		shared.setLocalRotation(proxy, shared.toQuaternion(ops.localRotation, LABEL .. ": localRotation"))
	end
	if ops.scale ~= nil then
		shared.setLocalScale(proxy, scale_of(ops.scale, LABEL .. ": scale"))
	end
	if ops.offset ~= nil then
		local d = shared.readVector(ops.offset, 0, LABEL .. ": offset")
		local p = space == "local" and proxy.localPosition or proxy.position
		local moved = { p.x + d[1], p.y + d[2], p.z + d[3] }
		if space == "local" then
			shared.setLocalPosition(proxy, moved)
		else
			shared.setWorldPosition(proxy, moved)
		end
	end
	if ops.rotate ~= nil then
		local q = shared.toQuaternion(ops.rotate, LABEL .. ": rotate")
		local c = space == "local" and proxy.localRotation or proxy.rotation
		local turned = shared.multiply(q, { c.x, c.y, c.z, c.w })
		if space == "local" then
			shared.setLocalRotation(proxy, turned)
		else
			shared.setWorldRotation(proxy, turned)
		end
	end
	if ops.scaleBy ~= nil then
		local by = scale_of(ops.scaleBy, LABEL .. ": scaleBy")
		local s = proxy.localScale
		shared.setLocalScale(proxy, { s.x * by[1], s.y * by[2], s.z * by[3] })
	end
	if ops.snap ~= nil then
		local step = scale_of(ops.snap, LABEL .. ": snap")
		local p = proxy.position
		local snapped = { p.x, p.y, p.z }
		for axis = 1, 3 do
			if step[axis] ~= 0 then
				snapped[axis] = math.round(snapped[axis] / step[axis]) * step[axis]
			end
		end
		shared.setWorldPosition(proxy, snapped)
	end
end

--!desc Absolute sets, relative deltas and grid snapping over one or many entities, or
--!  per-entity values from a list of { target, ...ops } records; with no ops a pure read.
--!  `offset` and `rotate` apply in `space` ("world" by default, or "local"); `rotate` turns
--!  about that space's axes, not the entity's own; `snap` rounds the world position to a step
--!  (0 leaves an axis alone). Keys, exclusive channels and targets are checked before any
--!  entity moves.
--!arg targets an entity name, id, proxy, scene.find hit, an array or query, or a list of { target, ...ops } records
--!arg ops { position, localPosition, rotation, localRotation, scale, offset, rotate, scaleBy, space, snap }
--!return each entity's transform state, in order
--!example tools.entityOps.transform("prop", { offset = { 1, 0, 0 }, space = "local", snap = 0.5 })
function M.transform(targets: Targets | { TransformTarget }, ops: TransformOps?): { shared.TransformState }
	if ops ~= nil and type(ops) ~= "table" then
		error(LABEL .. ": ops must be a table — e.g. { position = { 0, 1, 0 } }", 0)
	end
	local per_target = ops == nil
		and type(targets) == "table"
		and type(rawget(targets, 1)) == "table"
		and rawget(rawget(targets, 1), "target") ~= nil
	local work = {}
	if per_target then
		for index, entry in ipairs(targets) do
			if type(entry) ~= "table" or entry.target == nil then
				error(
					string.format(
						'%s: entry %d of a per-target list needs a \'target\' field — e.g. { target = "wall_n", position = { 0, 1, 0 } }',
						LABEL,
						index
					),
					0
				)
			end
			local entry_ops = table.clone(entry)
			entry_ops.target = nil
			validate(entry_ops, "entry " .. index)
			table.insert(work, { proxy = shared.resolveEntity(entry.target, LABEL), ops = entry_ops })
		end
	else
		ops = ops or {}
		validate(ops, "ops")
		for _, proxy in ipairs(shared.resolveTargets(targets, LABEL)) do
			table.insert(work, { proxy = proxy, ops = ops })
		end
	end
	local out = {}
	for _, row in ipairs(work) do
		apply(row.proxy, row.ops)
		table.insert(out, shared.transformState(row.proxy))
	end
	return out
end

return M

--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

type Targets = shared.Targets
type DuplicateOpts = { count: number?, offset: shared.Vector?, name: string? }

local LABEL = "entityOps.duplicate"
local OPTS = { "count", "offset", "name" }

--!desc Makes `count` copies (default 1) of each source with all its components. With an
--!  `offset`, copy n stands n offsets from the source in world space. Copies are named by the
--!  `name` pattern ("%d" becomes the copy's 1-based index), else "<source>_copy" for one copy
--!  and "<source>_copy_<n>" for several. Everything is checked before the first copy.
--!arg targets an entity name, id, proxy, scene.find hit, an array of them or a scene.find query
--!arg opts { count, offset, name }
--!return each copy's transform state, in creation order
--!example tools.entityOps.duplicate("crate", { count = 5, offset = { 2, 0, 0 } })
function M.duplicate(targets: Targets, opts: DuplicateOpts?): { shared.TransformState }
	if opts ~= nil and type(opts) ~= "table" then
		error(LABEL .. ": opts must be a table — e.g. { count = 3, offset = { 2, 0, 0 } }", 0)
	end
	opts = opts or {}
	shared.assertKeys(opts, OPTS, LABEL, "opts")
	local count = opts.count
	if count == nil then
		count = 1
	end
	if type(count) ~= "number" or count < 1 or count % 1 ~= 0 or count > 10000 then
		error(LABEL .. ": count must be a whole number of at least 1, got " .. tostring(count), 0)
	end
	if opts.name ~= nil and (type(opts.name) ~= "string" or opts.name == "") then
		error(LABEL .. ": name must be a non-empty string, got " .. tostring(opts.name), 0)
	end
	local offset = nil
	if opts.offset ~= nil then
		offset = shared.readVector(opts.offset, 0, LABEL .. ": offset")
	end
	local sources = shared.resolveTargets(targets, LABEL)
	local plans = {}
	for _, source in ipairs(sources) do
		local p = source.position
		table.insert(plans, { id = source.id, name = source.name, position = { p.x, p.y, p.z } })
	end
	local out = {}
	for _, plan in ipairs(plans) do
		local base = plan.name
		if base == nil or base == "" then
			base = "entity"
		end
		for index = 1, count do
			local copy_name
			if opts.name ~= nil then
				copy_name = string.gsub(opts.name, "%%d", tostring(index))
			elseif count == 1 then
				copy_name = base .. "_copy"
			else
				copy_name = base .. "_copy_" .. index
			end
			local id = entity.duplicate(plan.id, copy_name)
			if id == nil then
				error(LABEL .. ": '" .. plan.id .. "' is no longer live", 0)
			end
			local copy = entity(id)
			if offset ~= nil then
				shared.setWorldPosition(copy, {
					plan.position[1] + index * offset[1],
					plan.position[2] + index * offset[2],
					plan.position[3] + index * offset[3],
				})
			end
			table.insert(out, shared.transformState(copy))
		end
	end
	return out
end

return M

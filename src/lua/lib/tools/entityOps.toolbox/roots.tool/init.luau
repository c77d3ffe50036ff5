--!nocheck
local shared = require("@builtin::tools.entityOps.shared")

local M = {}

type Targets = shared.Targets
type RootHit = { target: string, targetName: string, root: string, rootName: string, depth: number }

local MAX_HOPS = 512

--!desc Walks each target up its parent chain and reports its top-level ancestor and the
--!  number of hops (0 for a root, which reports itself). Use scene.find with `under` to go
--!  the other way.
--!arg targets an entity name, id, proxy, scene.find hit, an array of them or a scene.find query
--!return one { target, targetName, root, rootName, depth } record per target
--!example tools.entityOps.roots("wheel_front_left")
function M.roots(targets: Targets): { RootHit }
	local out = {}
	for _, proxy in ipairs(shared.resolveTargets(targets, "entityOps.roots")) do
		local root, depth = proxy.id, 0
		while depth < MAX_HOPS do
			local parent = entity.getParent(root)
			if type(parent) ~= "string" or parent == "" or not entity.exists(parent) then
				break
			end
			root = parent
			depth += 1
		end
		local root_name = root
		if entity.exists(root) then
			root_name = __native_entity.name(root)
		end
		table.insert(out, { target = proxy.id, targetName = proxy.name, root = root, rootName = root_name, depth = depth })
	end
	return out
end

return M

--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

--!desc The one entity-discovery tool: searches the whole live population (runtime clones,
--!  temporary entities and detached roots included) by id, name, component or attribute and
--!  returns every hit with its canonical id and name and the criteria it matched. Names match
--!  as case-insensitive substrings (globs with * and ?) unless `substring = false`; matches on
--!  a non-active scene layer are left out unless `additive = true`.
--!arg query a name string, or { id, name, component, attribute, substring, includeHidden, roots, maxDepth, under, ancestorsOf, additive, limit, include }
--!return { matches, total, truncated, searchedAxes, omittedByActiveLayer, hint? }
--!example tools.scene.find("wheel")
--!example tools.scene.find({ component = { "Light" }, include = { "transform" } })
function M.find(query: shared.FindQueryArg): shared.FindResult
	return shared.find(query)
end

return M

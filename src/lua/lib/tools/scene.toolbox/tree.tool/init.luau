--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

type TreeOpts = { depth: number?, includeHidden: boolean?, components: boolean?, limit: number? }
type TreeTargetItem = string | { id: string }
type TreeTarget = TreeTargetItem | { TreeTargetItem }
type TreeNode = {
	id: string,
	name: string,
	components: { string }?,
	childCount: number,
	children: { TreeNode }?,
	omitted: number?,
}
type TreeResult = {
	text: string,
	roots: { TreeNode },
	total: number,
	shown: number,
	truncated: boolean,
	player: { intent: string, prototypeCount: number },
}

local function tokens(target)
	if target == nil then
		return nil
	end
	if type(target) == "table" and type(target.id) == "string" then
		return { target.id }
	end
	if type(target) == "table" then
		local out = {}
		for _, item in ipairs(target) do
			table.insert(out, if type(item) == "table" then item.id else item)
		end
		return out
	end
	return { target }
end

--!desc Draws the hierarchy, or the subtrees of the targets, as indented text and as nodes,
--!  cutting at `depth` (default 4) and a node budget (`limit`, default 500) with the count of
--!  what was cut at each cut point. The header names the scene's player setup; change it with
--!  scene.player("none") or scene.player("spawns").
--!arg target an entity id or name, a record with an id, or an array of them (default: every root)
--!arg opts { depth = 4, includeHidden = false, components = true, limit = 500 }
--!return { text, roots, total, shown, truncated, player = { intent, prototypeCount } }
--!example tools.scene.tree("car", { depth = 2 })
function M.tree(target: TreeTarget?, opts: TreeOpts?): TreeResult
	opts = opts or {}
	local depth = if opts.depth == nil then 4 else opts.depth
	if type(depth) ~= "number" or depth < 1 then
		error("scene.tree: depth must be a number >= 1, got '" .. tostring(opts.depth) .. "'", 0)
	end
	local show_components = opts.components ~= false
	local budget = if type(opts.limit) == "number" then opts.limit else 500
	local snap = shared.snapshot(opts.includeHidden == true)

	local roots = {}
	local wanted = tokens(target)
	if wanted == nil then
		roots = snap.roots
	else
		local taken = {}
		for _, token in ipairs(wanted) do
			for _, row in ipairs(snap.rows) do
				if not taken[row.id] and (row.id == token or row.name == token) then
					taken[row.id] = true
					table.insert(roots, row)
				end
			end
		end
	end

	local total = 0
	local function count(row)
		total += 1
		for _, child in ipairs(snap.childrenOf[row.id] or {}) do
			count(child)
		end
	end
	for _, root in ipairs(roots) do
		count(root)
	end

	local lines, shown, truncated = {}, 0, false
	local function render(row, level, connector, prefix)
		shown += 1
		local line = connector .. row.name
		if show_components and #row.components > 0 then
			line ..= "  (" .. table.concat(row.components, ", ") .. ")"
		end
		table.insert(lines, line)
		local node = { id = row.id, name = row.name, childCount = row.childCount }
		if show_components then
			node.components = row.components
		end
		local children = snap.childrenOf[row.id] or {}
		if #children == 0 then
			return node
		end
		if level >= depth or shown + #children > budget then
			node.omitted = #children
			truncated = true
			table.insert(lines, prefix .. "   … +" .. #children .. " below")
			return node
		end
		node.children = {}
		for i, child in ipairs(children) do
			local last = i == #children
			local child_connector = prefix .. (if last then "└─ " else "├─ ")
			local child_prefix = prefix .. (if last then "   " else "│  ")
			table.insert(node.children, render(child, level + 1, child_connector, child_prefix))
		end
		return node
	end
	local nodes = {}
	for _, root in ipairs(roots) do
		table.insert(nodes, render(root, 1, "", ""))
	end

	local player = shared.playerSetup()
	local n = #player.prototypes
	local header = string.format(
		'player: %s (%d prototype%s) — scene.player("none"/"spawns") to change',
		player.intent,
		n,
		if n == 1 then "" else "s"
	)
	table.insert(lines, 1, header)
	return {
		text = table.concat(lines, "\n"),
		roots = nodes,
		total = total,
		shown = shown,
		truncated = truncated,
		player = { intent = player.intent, prototypeCount = n },
	}
end

return M

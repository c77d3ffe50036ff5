--!nocheck
local shared = require("@builtin::tools.scene.shared")

local M = {}

local CATEGORY_KEYS = { "component", "attribute", "tag", "under" }

-- What a `keep` that does not select a category is, for its refusal; nil for a category.
local function not_a_category(keep)
	if type(keep) == "string" then
		return "a name"
	elseif type(keep) ~= "table" then
		return "a " .. type(keep)
	elseif #keep > 0 then
		return "a name list"
	elseif keep.name ~= nil then
		return "a name selector"
	end
	for _, key in ipairs(CATEGORY_KEYS) do
		if keep[key] ~= nil then
			return nil
		end
	end
	return "an empty/unknown selector"
end

-- The active layer's unsaved-edits flag, when the layer can tell; false when it cannot.
local function has_unsaved_edits()
	local ok, dirty = pcall(function()
		local active = layers.active()
		return type(active) == "table" and active:hasDirty() == true
	end)
	return ok and dirty == true
end

--!desc Clears the active scene down to what `keep` protects (by default the player setup),
--!  as a live mutation: scene.revert discards the clear, scene.save commits it. Entities of
--!  other layers are never touched; a kept entity keeps its whole subtree and its ancestors.
--!arg opts { keep = { component | attribute | tag | under }, keepPlayer = true, dryRun = false }
--!return { removed, kept, intent, dryRun?, committed?, undo?, warning?, playerHint? }
--!example tools.scene.clean({ keep = { component = { "Light" } }, dryRun = true })
function M.clean(opts: any)
	opts = if type(opts) == "table" then opts else {}
	if opts.keep ~= nil then
		local what = not_a_category(opts.keep)
		if what ~= nil then
			error(
				"scene.clean: `keep` selects a CATEGORY to protect, not " .. what .. '. Use { component = { "Light" } }, { tag = { "landmark" } }, { attribute = { ... } }, or { under = "rig" }. To protect one specific entity, keep its category or its subtree with `under`.',
				0
			)
		end
	end
	local keep_player = opts.keepPlayer ~= false
	local dry_run = opts.dryRun == true
	if not dry_run then
		shared.requireEditMode("scene.clean")
	end

	local seed = shared.querySeed(opts.keep)
	if keep_player then
		for id in pairs(shared.playerSeed()) do
			seed[id] = true
		end
	end
	local snap = shared.snapshot(true)
	local closure = shared.keepClosure(seed, snap)
	local active = shared.activeLayerName()
	local removed, kept = {}, {}
	for _, row in ipairs(snap.rows) do
		if active == nil or row.layer == nil or row.layer == active then
			if closure[row.id] then
				table.insert(kept, { id = row.id, name = row.name })
			elseif row.parent == nil or closure[row.parent] or snap.byId[row.parent] == nil then
				-- Topmost outside the keep-set: its subtree goes with it.
				table.insert(removed, { id = row.id, name = row.name })
			end
		end
	end
	local report = { removed = removed, kept = kept, intent = shared.playerSetup().intent }
	if dry_run then
		report.dryRun = true
		return report
	end
	if has_unsaved_edits() then
		error(
			"scene.clean: the scene has UNSAVED edits, so clean will not run — its removals would mix into them and no revert could restore the pre-clean state (the unsaved work would be lost). Resolve the edits first: `scene.save` to keep them (then a clean is reversible to that save), or `scene.revert` to discard them. Preview a clean without changing anything with { dryRun = true }.",
			0
		)
	end

	for _, record in ipairs(removed) do
		local ok, alive = pcall(entity.exists, record.id)
		if ok and alive == true then
			shared.despawnSubtree(record.id, "scene.clean")
		end
	end
	if not keep_player then
		pcall(function()
			layers.active().playerIntent = "none"
		end)
	end
	report.committed = false
	report.undo = "scene.revert discards this clear; scene.save commits it"
	if not shared.hasAnyLight() then
		report.warning = 'the cleaned scene has no lights (it may render black) — keep lighting next time with scene.clean({ keep = { component = { "Light" } } })'
	end
	report.playerHint = "player "
		.. (if keep_player then "kept" else "removed")
		.. ' — change the scene\'s player type with scene.player("none" / "spawns")'
	return report
end

return M

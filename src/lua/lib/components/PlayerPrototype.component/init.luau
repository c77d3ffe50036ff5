--!nocheck
-- The template of a player: each joining user gets a copy of this entity's subtree, with the
-- user's avatar in place of `body` and `camera` as the rig that follows it.
local PlayerPrototype = {}

-- A field descriptor as the component loader reads it.
local function field(kind, default)
	return { __vorn_field = true, kind = kind, default = default }
end

PlayerPrototype.public = {
	kind = field("string", "player"),
	label = field("string", "Player"),
	body = field("entityRef", nil),
	camera = field("entityRef", nil),
}

return PlayerPrototype

--!nocheck
-- The template of a player: each joining user gets a copy of this entity's subtree, with the
-- user's avatar in place of `body` and `camera` as the rig that follows it.
local PlayerPrototype = {}

PlayerPrototype.public = {
	kind = Field.string("player", NoSync),
	label = Field.string("Player", NoSync),
	body = Field.entityRef(nil, NoSync),
	camera = Field.entityRef(nil, NoSync),
}

return PlayerPrototype

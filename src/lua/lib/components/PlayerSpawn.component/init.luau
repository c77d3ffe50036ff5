--!nocheck
-- Where a player lands: the prototype it instantiates, and which users it takes.
local PlayerSpawn = {}

-- A field descriptor as the component loader reads it.
local function field(kind, default)
	return { __vorn_field = true, kind = kind, default = default }
end

PlayerSpawn.public = {
	prototype = field("entityRef", nil),
	team = field("string", ""),
	role = field("string", ""),
	maxPlayers = field("number", 0),
	spawnPolicy = field("string", ""),
	placement = field("string", ""),
}

return PlayerSpawn

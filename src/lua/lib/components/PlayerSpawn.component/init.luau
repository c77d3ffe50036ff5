--!nocheck
-- Where a player lands: the prototype it instantiates, and which users it takes.
local PlayerSpawn = {}

PlayerSpawn.public = {
	prototype = Field.entityRef(nil, NoSync),
	team = Field.string("", NoSync),
	role = Field.string("", NoSync),
	maxPlayers = Field.number(0, NoSync),
	spawnPolicy = Field.string("", NoSync),
	placement = Field.string("", NoSync),
}

return PlayerSpawn

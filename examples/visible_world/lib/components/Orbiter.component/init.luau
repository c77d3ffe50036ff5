--!nocheck
-- Moves its entity while the world plays: round a circle about `center` at `speed` radians a
-- second, bobbing `bob` up and down, and turning about its own vertical axis as it goes.

local Orbiter = {}

Orbiter.public = {
	radius = Field.number(2, NoSync),
	speed = Field.number(1, NoSync),
	height = Field.number(1, NoSync),
	bob = Field.number(0.4, NoSync),
}

-- Seconds each instance has played, by instance.
local elapsed = {}

function Orbiter.awake()
	print("[Orbiter] awake on " .. self.entityId)
end

function Orbiter.update(dt)
	local played = (elapsed[self] or 0) + dt
	elapsed[self] = played
	local angle = played * self.speed
	self.entity.localPosition = {
		x = self.radius * math.cos(angle),
		y = self.height + self.bob * math.sin(angle * 2),
		z = self.radius * math.sin(angle),
	}
	-- A half-angle quaternion about +y: the entity spins twice per lap.
	local half = angle
	self.entity.localRotation = { x = 0, y = math.sin(half), z = 0, w = math.cos(half) }
end

function Orbiter.onDestroy()
	elapsed[self] = nil
end

return Orbiter

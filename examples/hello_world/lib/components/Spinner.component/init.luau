--!nocheck
-- A component with per-frame hooks: update runs every frame in play mode, editorUpdate every
-- frame while the world is edited.

local Spinner = {}

local frames = 0

function Spinner.awake()
	print("[Spinner] awake on " .. self.entityId)
end

function Spinner.update(dt)
	frames += 1
	print(string.format("[Spinner] frame %d, dt %.3f", frames, dt))
end

function Spinner.editorUpdate(dt)
	frames += 1
	print(string.format("[Spinner] editor frame %d, dt %.3f", frames, dt))
end

return Spinner

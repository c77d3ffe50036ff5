--!nocheck
-- The prelude runs once in the world's scripting context, after the engine's namespaces are
-- installed and before the globals are sealed. It puts the public engine surface in place
-- over the internal namespaces.

local engine = rawget(_G, "engine")
if type(engine) ~= "table" then
	engine = {}
	rawset(_G, "engine", engine)
end

-- The engine mode: "edit" or "play".
function engine.mode()
	return __mode.get()
end

-- fn(newMode, oldMode) runs on every mode switch, and once at boot with an empty old mode.
function engine.onModeChange(fn)
	return __mode.onChange(fn)
end

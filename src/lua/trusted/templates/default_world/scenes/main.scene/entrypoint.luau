-- Scene entrypoint for "main"

local function onLoad()
	-- Called when this scene is loaded
end

local function onUnload()
	-- Called when this scene is unloaded
end

return { onLoad = onLoad, onUnload = onUnload }

--!nocheck
local M = {}

type LoadedLayer = {
	name: string,
	scene: string?,
	status: string?,
	visible: boolean,
	additive: boolean,
	root: boolean,
}

--!desc The scene layers composing the live scene now: the root layer and the additive
--!  overlays, in load order, each with its backing scene and load state.
--!return { { name, scene?, status?, visible, additive, root } }
--!example tools.scene.loadedLayers()
function M.loadedLayers(): { LoadedLayer }
	local out = {}
	pcall(function()
		for _, layer in ipairs(layers.list()) do
			local additive = layer.additive == true
			table.insert(out, {
				name = tostring(layer.name),
				scene = layer.sceneIdentity,
				status = layer.state,
				visible = layer.visible == true,
				additive = additive,
				root = not additive,
			})
		end
	end)
	return out
end

return M

--!nocheck
-- An entity that shows a mesh: `model` names it (a built-in solid by any of its names, such as
-- "cube" or "@builtin::meshes.cube", or a mesh asset's GUID) and `material`, when set, names
-- the material it is drawn with. The entity's MeshInstance and MaterialRef follow the fields,
-- in edit mode as in play, and go with the component.
local Model = {}

Model.public = {
	model = Field.string("", NoSync),
	material = Field.string("", NoSync),
}

-- What this instance last gave the entity, so that a write of the same value changes nothing.
local shown = {}

local function entity_of(self)
	return entity(self.entityId)
end

local function show(self)
	local was = shown[self] or {}
	local model = if type(self.model) == "string" then self.model else ""
	local material = if type(self.material) == "string" then self.material else ""
	if was.model == model and was.material == material then
		return
	end
	local target = entity_of(self)
	if model ~= was.model then
		if model == "" then
			pcall(target.component.remove, "MeshInstance")
		elseif was.model == nil or was.model == "" then
			target.component.add("MeshInstance", { mesh = model })
		else
			ecs.setField(self.entityId, "MeshInstance", "mesh", model)
		end
	end
	if material ~= was.material then
		if was.material ~= nil and was.material ~= "" then
			pcall(target.component.remove, "MaterialRef")
		end
		if material ~= "" then
			target.component.add("MaterialRef", { id = material })
		end
	end
	shown[self] = { model = model, material = material }
end

function Model.awake()
	show(self)
end

-- A field written while the instance lives shows at once; no frame hook polls for it, so a
-- world of many models costs nothing per frame.
function Model.onPropertyChanged()
	show(self)
end

function Model.onDestroy()
	local was = shown[self]
	shown[self] = nil
	if was == nil then
		return
	end
	local target = entity_of(self)
	if was.model ~= "" then
		pcall(target.component.remove, "MeshInstance")
	end
	if was.material ~= "" then
		pcall(target.component.remove, "MaterialRef")
	end
end

return Model

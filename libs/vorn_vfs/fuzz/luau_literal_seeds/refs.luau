local t = asset.list("meshes/*.mesh")
local s = "@builtin::meshes.cube"
return t, s

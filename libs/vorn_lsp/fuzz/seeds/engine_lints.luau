--!desc Spawns a barrel.
local UI = require("ui_v2")
local ok = pcall(f)
task.spawn(fn)
local eid = entity.spawn("Barrel").id
entity(eid).position = p
entity(target).x = 1
entity(target).y = 2
local g = entity(id).component.get("Physics").gravity_scale
if isKeyDown("w") or keys["d"] then end
for i = 10, 1, 0 do end
local ox, oy = screenToRay(mx, my)
if input.state.keyDown("w") then end
public = { speed = 1, type = "a", nested = { fields = 1 } }
declare({ bindings = {}, public = { speed = 1 } })
notices.post("short")
local q = asset.list({ category = "mesh", kind = 1, any = { { limit = 2 } } })
_G.count = 1
typed function spawnBarrel() end

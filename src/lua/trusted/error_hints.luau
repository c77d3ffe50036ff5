-- The execute hints every engine starts with: when an agent's chunk fails with one of these
-- errors, the message carries its own redirect, and a chunk whose code matches the second
-- pattern is shown the same hint before it runs. A bad entry raises here, at boot.

local HINTS = {
	{
		id = "g-readonly-scratch",
		match = [==[attempt to modify a readonly table]==],
		code_match = [==[_G\s*\.\s*\w+\s*=[^=]|_G\s*\[|rawset\s*\(\s*_G]==],
		hint = [==[_G is sealed read-only. For state that must survive across execute() calls, use _SCRATCH: _SCRATCH.count = (_SCRATCH.count or 0) + 1. Loaded code (components, modules) keeps state in module-level locals instead.]==],
	},
	{
		id = "sim-key-string-duration",
		match = [==[argument #2 'duration': expected number, got string]==],
		hint = [==[sim.key's second argument is a hold duration in seconds, not a press-state token. sim.key("C", 0.05) taps, sim.key("C", 1.0) holds for a second; omit it for an instant tap.]==],
	},
	{
		id = "entity-nil-chain",
		match = [==[attempt to index nil with '(position|rotation|scale|localPosition|localRotation|component|rename|setParent|despawn|destroy|hide|show)']==],
		code_match = [==[entity\(\s*[A-Za-z_]\w*\s*\)\s*\.\s*(position|rotation|scale|localPosition|localRotation|component|rename|setParent|despawn|destroy)]==],
		hint = [==[If this nil came from entity(id): it returns nil for an id that doesn't exist yet (spawn-budget deferral, a just-issued despawn, or a bad id). Check the result before chaining: local e = entity(id); if e then ... end. In bulk spawn loops, task.wait(0) every ~60 spawns flushes the deferred queue.]==],
	},
	{
		id = "entity-transform-on-namespace",
		match = [==[has no method or property '(set|get)(Position|Rotation|RotationEuler|Scale|Euler|EulerAngles)']==],
		code_match = [==[entity\s*\.\s*(set|get)(Position|Rotation|RotationEuler|Scale|Euler|EulerAngles)\s*\(]==],
		hint = [==[Transforms live on the entity, not on the `entity` namespace: `entity(id)` returns a proxy and the transform is a property on it. Write `entity(id).localPosition = { x, y, z }` (or `.position` for world space), `entity(id).localRotation.eulerAngles = { pitch, yaw, roll }` in degrees, `entity(id).localScale = { x, y, z }`. Read them back the same way: `local p = entity(id).position; p.x, p.y, p.z`. Bind the proxy once (`local e = entity(id)`) when using it more than once.]==],
	},
	{
		id = "entity-lifecycle-on-namespace",
		match = [==[has no method or property '(setName|rename|destroy|remove|delete)']==],
		code_match = [==[entity\s*\.\s*(setName|rename|destroy|remove|delete)\s*\(]==],
		hint = [==[These act on an entity, so they live on the proxy `entity(id)` returns: `entity(id).rename(name)`, `entity(id).destroy()`, `entity(id).hide()`. The one lifecycle verb that IS on the namespace takes the id: `entity.despawn(id)`. `entity.find(name)` and `entity.findAll()` are namespace-level too, because they answer with entities rather than acting on one.]==],
	},
	{
		id = "sim-click-button-numeric",
		match = [==[argument #1 'opts': field 'button': expected number, got string]==],
		hint = [==[sim.click's opts.button is numeric (0 = left, 1 = right, 2 = middle), not a string name: sim.click({ button = 0 }).]==],
	},
}

for _, entry in HINTS do
	__errorhints.register(entry)
end

return nil

// Ray queries against a bound acceleration structure: a closest hit, an any-hit test that
// stops at the first triangle, and a query driven through a pointer by a helper.
enable ray_query;

@group(0) @binding(0) var scene: acceleration_structure;
@group(0) @binding(1) var<storage, read_write> hits: array<vec4<f32>>;

fn ray_from(index: u32) -> RayDesc {
    let x = f32(index % 8u) - 4.0;
    return RayDesc(0u, 0xFFu, 0.001, 1000.0, vec3<f32>(x, 0.0, -10.0), vec3<f32>(0.0, 0.0, 1.0));
}

fn drain(q: ptr<function, ray_query>) -> RayIntersection {
    while (rayQueryProceed(q)) {}
    return rayQueryGetCommittedIntersection(q);
}

@compute @workgroup_size(64)
fn closest(@builtin(global_invocation_id) id: vec3<u32>) {
    var q: ray_query;
    rayQueryInitialize(&q, scene, ray_from(id.x));
    let hit = drain(&q);
    if (hit.kind != 0u) {
        hits[id.x] = vec4<f32>(hit.t, f32(hit.instance_custom_data), hit.barycentrics);
    }
}

@compute @workgroup_size(64)
fn any_hit(@builtin(global_invocation_id) id: vec3<u32>) {
    var q: ray_query;
    var desc = ray_from(id.x);
    desc.flags = 4u;
    let query = &q;
    rayQueryInitialize(query, scene, desc);
    _ = rayQueryProceed(query);
    let hit = rayQueryGetCommittedIntersection(query);
    let moved = hit.object_to_world * vec4<f32>(1.0);
    hits[id.x] = vec4<f32>(moved, select(0.0, 1.0, hit.front_face && hit.kind != 0u));
}

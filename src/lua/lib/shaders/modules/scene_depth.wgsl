// Scene-depth reads from rasterized passes: the reversed-depth copy at group(0) binding 29,
// read with loads only. Needs the group(0) module in the same program.

fn vorn_scene_depth_size() -> vec2<f32> {
    return vec2<f32>(textureDimensions(scene_depth_tex));
}

fn vorn_scene_depth_texel(px: vec2<i32>) -> f32 {
    let size = vec2<i32>(textureDimensions(scene_depth_tex));
    return textureLoad(scene_depth_tex, clamp(px, vec2<i32>(0, 0), size - vec2<i32>(1, 1)), 0).r;
}

fn vorn_scene_depth(frag_coord: vec4<f32>) -> f32 {
    return vorn_scene_depth_texel(vec2<i32>(frag_coord.xy));
}

fn vorn_scene_depth_uv(uv: vec2<f32>) -> f32 {
    return vorn_scene_depth_texel(vec2<i32>(clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)) *
                                            vorn_scene_depth_size()));
}

fn vorn_scene_depth_is_sky(depth: f32) -> bool {
    return depth <= 0.0;
}

fn vorn_scene_world_position_at(px: vec2<f32>) -> vec3<f32> {
    let uv = px / vorn_scene_depth_size();
    let depth = vorn_scene_depth_texel(vec2<i32>(px));
    let ndc = vec4<f32>(2.0 * uv.x - 1.0, 2.0 * (1.0 - uv.y) - 1.0, depth, 1.0);
    let world = uniforms.inv_view_proj * ndc;
    return world.xyz / world.w;
}

fn vorn_scene_world_position(frag_coord: vec4<f32>) -> vec3<f32> {
    return vorn_scene_world_position_at(frag_coord.xy);
}

fn vorn_scene_world_normal(frag_coord: vec4<f32>) -> vec3<f32> {
    let centre = vorn_scene_world_position_at(frag_coord.xy);
    let right = vorn_scene_world_position_at(frag_coord.xy + vec2<f32>(1.0, 0.0));
    let down = vorn_scene_world_position_at(frag_coord.xy + vec2<f32>(0.0, 1.0));
    let n = cross(right - centre, down - centre);
    if (dot(n, n) < 1e-24) {
        return vec3<f32>(0.0, 1.0, 0.0);
    }
    return normalize(n);
}

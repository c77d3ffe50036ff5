// @alias: vorn::depth
// The one conversion from a stored (reversed) depth to a distance in metres.

fn vorn_linear_depth(depth: f32, near: f32, far: f32) -> f32 {
    return near * far / max(near + depth * (far - near), 1e-6);
}

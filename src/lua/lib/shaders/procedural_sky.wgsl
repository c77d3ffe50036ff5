// @domain: sky
// The sky's gradient from its zenith colour to its horizon colour, its ground colour below,
// and the sun's disc with a soft glow; turbidity whitens the horizon band. A one-colour sky
// is that colour everywhere. Both are scaled by the sky's exposure.

fn fragment(in: SkyInput) -> vec4<f32> {
    if (uniforms.sky_solid.w > 0.5) {
        return vec4<f32>(uniforms.sky_solid.rgb * uniforms.sky_exposure, 1.0);
    }
    let up = clamp(in.ray_dir.y, -1.0, 1.0);
    let haze = clamp(uniforms.sky_turbidity / 10.0, 0.0, 1.0);
    let zenith = uniforms.sky_zenith.rgb;
    let horizon = mix(uniforms.sky_horizon.rgb, vec3<f32>(0.85, 0.88, 0.92), haze * 0.5);
    let ground = uniforms.sky_ground.rgb;
    var colour = mix(horizon, zenith, pow(clamp(up, 0.0, 1.0), 0.5));
    if (up < 0.0) {
        colour = mix(horizon, ground, clamp(-up * 4.0, 0.0, 1.0));
    }
    let sun = max(dot(in.ray_dir, in.sun_direction), 0.0);
    colour += vec3<f32>(1.0, 0.9, 0.7) * (pow(sun, 512.0) * 4.0 + pow(sun, 16.0) * 0.15);
    return vec4<f32>(colour * uniforms.sky_exposure, 1.0);
}

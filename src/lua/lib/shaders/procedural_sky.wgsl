// @domain: sky
// A clear-day gradient: deep blue at the zenith, pale at the horizon, a dim ground below,
// and the sun's disc with a soft glow. Turbidity whitens the horizon band.

fn fragment(in: SkyInput) -> vec4<f32> {
    let up = clamp(in.ray_dir.y, -1.0, 1.0);
    let haze = clamp(uniforms.sky_turbidity / 10.0, 0.0, 1.0);
    let zenith = vec3<f32>(0.12, 0.32, 0.78);
    let horizon = mix(vec3<f32>(0.62, 0.75, 0.92), vec3<f32>(0.85, 0.88, 0.92), haze);
    let ground = vec3<f32>(0.22, 0.21, 0.2);
    var colour = mix(horizon, zenith, pow(clamp(up, 0.0, 1.0), 0.5));
    if (up < 0.0) {
        colour = mix(horizon, ground, clamp(-up * 4.0, 0.0, 1.0));
    }
    let sun = max(dot(in.ray_dir, in.sun_direction), 0.0);
    colour += vec3<f32>(1.0, 0.9, 0.7) * (pow(sun, 512.0) * 4.0 + pow(sun, 16.0) * 0.15);
    return vec4<f32>(colour, 1.0);
}

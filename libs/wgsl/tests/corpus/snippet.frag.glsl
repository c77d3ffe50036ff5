#version 450
// A fragment snippet inside the engine preamble.
layout(location = 0) in vec3 v_world_pos;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in vec4 v_shadow_pos;
layout(location = 4) flat in uint v_instance_id;
layout(location = 5) in vec4 v_tangent;
layout(location = 0) out vec4 fragColor;
// Engine uniforms (group 0, binding 0)
layout(set = 0, binding = 0) uniform Uniforms {
  mat4 u_view_proj;
  vec4 _pad_64;
  float _pad_80;
  vec3 _pad0;
  vec3 _model_params;
  float _pad1;
  float _pad_128;
  vec3 u_light_dir;
  float _pad2;
  mat4 _shadow_view_proj;
  vec4 _render_flags;
  vec3 u_light_color;
  float u_light_intensity;
  vec3 u_ambient_color;
  float u_ambient_intensity;
  uint _point_light_count;
  uint _sky_enabled;
  float _sky_turbidity;
  float _pad_lighting;
  vec3 u_camera_pos;
  float u_time;
};
// Convenience aliases for common uniform names
float time = u_time;
vec3 lightDir = u_light_dir;
vec3 lightColor = u_light_color;
// --- User fragment code ---
const float RINGS[3] = float[3](0.2, 0.5, 0.8);

vec3 stripes(vec2 uv) {
  float band = 0.0;
  for (int i = 0; i < 3; ++i) {
    band += smoothstep(RINGS[i] - 0.02, RINGS[i], fract(uv.x * 4.0 + time));
  }
  return vec3(band / 3.0);
}

void main() {
  vec3 n = normalize(v_normal);
  float diffuse = max(dot(n, -lightDir), 0.0);
  vec3 view = normalize(u_camera_pos - v_world_pos);
  vec3 h = normalize(view - lightDir);
  float spec = pow(max(dot(n, h), 0.0), 32.0);
  vec3 color = stripes(v_uv) * lightColor * diffuse + spec;
  switch (int(v_instance_id % 3u)) {
    case 0: color.r += 0.1; break;
    case 1: color.g += 0.1; break;
    default: color.b += 0.1; break;
  }
  bool tinted = v_instance_id > 4u ? true : false;
  fragColor = vec4(tinted ? color * 0.5 : color, 1.0);
}
// --- End user code ---

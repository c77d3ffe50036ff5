#version 450
// Both stages in one text, selected by VERTEX or FRAGMENT.
#ifdef VERTEX
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out float v_depth;
layout(set = 0, binding = 0) uniform Camera { mat4 view_proj; } camera;
void main() {
  vec4 clip = camera.view_proj * vec4(a_position, 1.0);
  v_uv = a_uv;
  v_depth = clip.z / clip.w;
  gl_Position = clip;
}
#endif
#ifdef FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) in float v_depth;
layout(location = 0) out vec4 fragColor;
layout(set = 1, binding = 1) uniform sampler2D albedo;
mat3 rotation(float a) {
  float c = cos(a), s = sin(a);
  return mat3(c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0);
}
void main() {
  vec3 p = rotation(v_depth) * vec3(v_uv, 1.0);
  vec4 texel = texture(albedo, p.xy);
  ivec2 size = textureSize(albedo, 0);
  int k = 0;
  do {
    k++;
  } while (k < size.x && k < 8);
  fragColor = vec4(texel.rgb * float(k) / 8.0, texel.a);
}
#endif

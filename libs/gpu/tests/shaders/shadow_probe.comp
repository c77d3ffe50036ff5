#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform texture2D depth;
layout(set = 0, binding = 1) uniform samplerShadow shadow_sampler;
layout(set = 0, binding = 2) buffer Results { float results[]; };
void main() {
  // Reference depths on either side of the stored 0.5.
  results[0] = texture(sampler2DShadow(depth, shadow_sampler), vec3(0.5, 0.5, 0.25));
  results[1] = texture(sampler2DShadow(depth, shadow_sampler), vec3(0.5, 0.5, 0.75));
}

#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, rgba8) uniform writeonly image2D target;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(target);
  if (p.x >= size.x || p.y >= size.y) return;
  imageStore(target, p, vec4(float(p.x) / 255.0, float(p.y) / 255.0, 1.0, 1.0));
}

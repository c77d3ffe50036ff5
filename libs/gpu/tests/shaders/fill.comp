#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Data { uint values[]; };
layout(set = 0, binding = 1) uniform Params { uint count; uint multiplier; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < count) values[i] = i * multiplier + 1u;
}

#version 450
// One small mesh drawn many times; each draw reads its own slice of the object
// buffer through a dynamic offset.
layout(location = 0) in vec2 position;
layout(set = 0, binding = 0) uniform Object { vec4 offset_scale; vec4 color; } object;
layout(location = 0) out vec4 v_color;
void main() {
  v_color = object.color;
  gl_Position = vec4(position * object.offset_scale.zw + object.offset_scale.xy, 0.5, 1.0);
}

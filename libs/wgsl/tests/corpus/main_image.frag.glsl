#version 450
// An image-function program: engine uniforms, then the author's mainImage.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 fragColor;
layout(set = 0, binding = 0) uniform Uniforms {
  float iTime;
  float _scroll;
  vec2 iResolution;
  vec2 iMouse_xy;
  float _velocity;
  float _pad;
};
vec4 iMouse = vec4(iMouse_xy, 0.0, 0.0);
int iFrame = int(iTime * 60.0);

// --- User image code ---
float hash(vec2 p) {
  p = fract(p * vec2(123.34, 456.21));
  p += dot(p, p + 45.32);
  return fract(p.x * p.y);
}

vec3 palette(float t) {
  vec3 a = vec3(0.5), b = vec3(0.5), c = vec3(1.0), d = vec3(0.0, 0.33, 0.67);
  return a + b * cos(6.28318 * (c * t + d));
}

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
  vec2 uv = (fragCoord * 2.0 - iResolution.xy) / iResolution.y;
  vec3 col = vec3(0.0);
  for (int i = 0; i < 4; i++) {
    uv = fract(uv * 1.5) - 0.5;
    float d = length(uv) * exp(-length(uv));
    col += palette(d + float(i) * 0.4 + iTime * 0.4) * step(0.02, abs(sin(d * 8.0 + iTime) / 8.0));
  }
  col.rg *= 0.5 + 0.5 * hash(floor(fragCoord));
  if (iMouse.x > 0.0) col = mix(col, vec3(1.0), 0.1);
  fragColor = vec4(col, 1.0);
}
// --- End user code ---

void main() {
  vec2 fragCoord = v_uv * iResolution;
  mainImage(fragColor, fragCoord);
}

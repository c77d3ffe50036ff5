// Structs in storage with nested structs, matrices, runtime-sized arrays and atomics.
struct Particle {
  position: vec3<f32>,
  age: f32,
  velocity: vec3<f32>,
  transform: mat4x3<f32>,
}

struct Particles {
  count: atomic<u32>,
  bounds: array<vec4<f32>, 2>,
  items: array<Particle>,
}

struct Settings {
  gravity: vec3<f32>,
  dt: f32,
  spawn: array<vec4<f32>, 4>,
}

@group(0) @binding(0) var<storage, read_write> particles: Particles;
@group(0) @binding(1) var<uniform> settings: Settings;
@group(0) @binding(2) var<storage, read_write> counters: array<atomic<i32>>;

fn integrate(p: ptr<function, Particle>, dt: f32) {
  (*p).velocity += settings.gravity * dt;
  (*p).position += (*p).velocity * dt;
  (*p).age += dt;
}

@compute @workgroup_size(32, 1, 1)
fn update(@builtin(global_invocation_id) id: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
  // Before the early return: a barrier needs every invocation of the workgroup.
  storageBarrier();
  let index = id.x;
  if (index >= arrayLength(&particles.items)) {
    return;
  }
  var p = particles.items[index];
  integrate(&p, settings.dt);
  if (p.age > 5.0) {
    p.position = settings.spawn[index % 4u].xyz;
    p.age = 0.0;
    atomicAdd(&particles.count, 1u);
    atomicMax(&counters[0], i32(index));
    atomicSub(&counters[1], 1);
    let old = atomicExchange(&counters[2], 7);
    atomicOr(&counters[3], old & 1);
  }
  p.transform[3] = p.position;
  particles.items[index] = p;
  particles.bounds[0] = min(particles.bounds[0], vec4(p.position, 1.0));
  _ = groups;
}

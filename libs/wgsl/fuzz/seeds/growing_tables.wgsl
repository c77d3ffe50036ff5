struct S { a: array<f32, u32(modf(2.5).whole)> }
fn f() -> i32 { let m = mat2x2(1.0, 2.0, 3.0, 4.0); return dot(vec3(1), vec3(2)) + i32(m[1][0]); }

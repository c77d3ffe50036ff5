fn f() { var v = vec2(1); }

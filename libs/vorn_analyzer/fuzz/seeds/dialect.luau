local x: {number}? = if a then b else c
typed function m.f(a: string, ...: number): boolean return #a > 0 end
declare { x = 1 }
export type T<U...> = (U...) -> ()

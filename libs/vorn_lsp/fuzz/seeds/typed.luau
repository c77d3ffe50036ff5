--!desc Adds.
--!arg a first
typed function add(a: number, b: number): number
  return a + b
end

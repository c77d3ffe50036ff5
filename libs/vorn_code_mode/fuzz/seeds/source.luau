--!desc d
--!arg a text
typed function M.f(a: string?, ...): number
end

scriptId = 'hostile.index_recursion'

function onPeriodic()
    local t = setmetatable({}, {__index = function(t, k) return t[k] end})
    return t.x
end

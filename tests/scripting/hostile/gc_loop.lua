scriptId = 'hostile.gc_loop'

function onPeriodic()
    setmetatable({}, {__gc = function() while true do end end})
    collectgarbage()
end

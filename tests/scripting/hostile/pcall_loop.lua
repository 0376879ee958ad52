scriptId = 'hostile.pcall_loop'

function onPeriodic()
    while true do pcall(function() while true do end end) end
end

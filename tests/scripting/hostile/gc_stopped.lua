scriptId = 'hostile.gc_stopped'

function onPeriodic()
    collectgarbage('stop')
    for i = 1, 1e7 do local garbage = string.rep('y', 1000) .. i end
end

scriptId = 'hostile.rep_bomb'

function onPeriodic()
    local s = string.rep('x', 1e9)
end

scriptId = 'hostile.concat_bomb'

function onPeriodic()
    local s = 'x'
    while true do s = s .. s end
end

scriptId = 'hostile.loop'

function onPeriodic()
    while true do end
end

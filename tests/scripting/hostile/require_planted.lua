scriptId = 'hostile.require_planted'

function onPeriodic()
    require('planted')
end

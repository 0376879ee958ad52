scriptId = 'hostile.yield_outside'

function onPeriodic()
    coroutine.yield()
end

scriptId = 'hostile.coroutine_loop'

function onPeriodic()
    coroutine.wrap(function() while true do end end)()
end

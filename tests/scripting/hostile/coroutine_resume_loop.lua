scriptId = 'hostile.coroutine_resume_loop'

function onPeriodic()
    while true do coroutine.resume(coroutine.create(function() while true do end end)) end
end

scriptId = 'hostile.yield_across_sort'

function onPeriodic()
    coroutine.wrap(function()
        table.sort({3, 2, 1}, function(a, b) coroutine.yield() return a < b end)
    end)()
end

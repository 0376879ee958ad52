scriptId = 'hostile.load_dump'

function onPeriodic()
    assert(load(string.dump(function() end)))
end

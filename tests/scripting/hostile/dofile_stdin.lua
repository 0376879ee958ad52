scriptId = 'hostile.dofile_stdin'

function onPeriodic()
    dofile()
end

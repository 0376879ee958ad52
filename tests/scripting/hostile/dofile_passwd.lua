scriptId = 'hostile.dofile_passwd'

function onPeriodic()
    dofile('/etc/passwd')
end

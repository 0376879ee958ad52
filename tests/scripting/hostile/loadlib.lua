scriptId = 'hostile.loadlib'

function onPeriodic()
    package.loadlib('liblua5.2.so.0', 'luaopen_os')()
end

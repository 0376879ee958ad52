scriptId = 'hostile.recursion'

function onPeriodic()
    local function f() return 1 + f() end
    return f()
end

scriptId = 'hostile.gsub_recursion'

function onPeriodic()
    local function f(s) return (string.gsub(s, '.', f)) end
    return f('x')
end

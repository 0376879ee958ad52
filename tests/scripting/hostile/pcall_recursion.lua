scriptId = 'hostile.pcall_recursion'

function onPeriodic()
    local function f()
        local ok, e = pcall(f)
        if not ok then error(e, 0) end
    end
    f()
end

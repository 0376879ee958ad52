scriptId = 'hostile.table_bomb'

function onPeriodic()
    local t, i = {}, 0
    while true do i = i + 1; t[i] = {i} end
end

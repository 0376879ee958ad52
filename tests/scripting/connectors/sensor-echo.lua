scriptId = 42
local last = 0
function onForegroundWindowChange(app, title) return app == 'sensorlab' end
function onPeriodic()
    local now = vav.getTimeMilliseconds()
    if now - last < 1000 then return end
    last = now
    local x, y, z = vav.getOrientationWorld()
    local ax, ay, az = vav.getAccelWorld()
    vav.debug(string.format('arm=%s dir=%s fwd=%.2f,%.2f,%.2f up=%.2f pitch=%.2f',
        vav.getArm(), vav.getXDirection(), x, y, z, az, vav.getPitch()))
end

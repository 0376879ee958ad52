#!/usr/bin/python3
"""Writes the seed corpus of every fuzz target from the formats' own examples.

Each target reads its input as a script of small values (fuzz/support/
ByteScript.h): a number takes as few little-endian bytes as its range needs,
a text is a length and its bytes. Run from anywhere; it rewrites the
generated seeds (seed-*) in fuzz/corpus/<target>/ and leaves other files
(inputs that were findings once, kept as regression cases) alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(v):
    return bytes([v & 0xFF])


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def text(data, max_length):
    """A ByteScript text: its length in as many bytes as max_length needs."""
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    width = 1 if max_length < 256 else 2
    return (len(data)).to_bytes(width, "little") + data


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


# ---- serial_link: dongle messages (BGAPI) in chunks, and the owner's steps.
def bgapi(kind, cls, ident, payload, announced=None):
    length = len(payload) if announced is None else announced
    return bytes([kind | ((length >> 8) & 7), length & 0xFF, cls, ident]) + payload


def rsp(cls, ident, payload=b""):
    return bgapi(0x00, cls, ident, payload)


def evt(cls, ident, payload=b""):
    return bgapi(0x80, cls, ident, payload)


ARMBAND_UUID = bytes([0x42, 0x48, 0x12, 0x4A, 0x7F, 0x2C, 0x48, 0x47,
                      0xB9, 0xDE, 0x04, 0xA9, 0x01, 0x00, 0x06, 0xD5])
ADDRESS = bytes([0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5])

hello = rsp(0, 1)
def get_info(major, minor, patch):
    return rsp(0, 8, u16(major) + u16(minor) + u16(patch) + u16(77) + u16(3) + b"\x01\x02")
end_procedure = rsp(6, 4, u16(0))
get_connections = rsp(0, 6, b"\x03")
discover_ok = rsp(6, 2, u16(0))
advertising = bytes([2, 1, 6, 17, 0x06]) + ARMBAND_UUID
def scan(data, length=None):
    return evt(6, 0, bytes([0xC4, 0]) + ADDRESS + bytes([0, 0xFF, len(data) if length is None else length]) + data)
whitelist_clear = rsp(0, 12)
whitelist_append = rsp(0, 10, u16(0))
connect_selective_ok = rsp(6, 5, u16(0) + b"\x00")
connect_direct_ok = rsp(6, 3, u16(0) + b"\x00")
status = evt(3, 0, b"\x00\x05" + ADDRESS + b"\x00" + u16(6) + u16(64) + u16(0) + b"\x00")
def attribute_value(connection, handle, value, length=None):
    return evt(4, 5, bytes([connection]) + u16(handle) + b"\x01" +
               bytes([len(value) if length is None else length]) + value)
procedure_completed = evt(4, 1, b"\x00" + u16(0) + u16(0x19))
disconnected = evt(3, 4, b"\x00" + u16(0x0216))


def chunks(stream, size=80):
    out = b""
    for at in range(0, len(stream), size):
        part = stream[at:at + size]
        out += u8(0) + u8(len(part) - 1) + part
    return out


def advance(ms):
    return u8(4) + u16(ms - 1)


def discover(empty_filter=True):
    return u8(5) + u8(0) + u8(1 if empty_filter else 0)


def connect_selective(count):
    return u8(5) + u8(2) + u8(count)


def connect_direct(count):
    return u8(5) + u8(1) + u8(count)


def slot_status(connection, flags=0):
    return evt(3, 0, bytes([connection, flags]) + ADDRESS + b"\x00" + u16(6) + u16(64) + u16(0) + b"\xFF")


# The dongle answers "get connections" with its slot count and then one status
# per slot; the handshake completes once every slot is free.
handshake = hello + get_info(1, 2, 1) + end_procedure + get_connections + slot_status(0) + slot_status(1) + \
    slot_status(2)
write("serial_link", "handshake", chunks(handshake))
write("serial_link", "handshake-closing-a-connection",
      chunks(hello + get_info(1, 2, 1) + end_procedure + get_connections + slot_status(0) + slot_status(1, 5) +
             slot_status(2) + evt(3, 4, b"\x01" + u16(0x0216))) +
      discover() + chunks(discover_ok + scan(advertising)))
write("serial_link", "handshake-byte-by-byte", chunks(handshake, 1))
write("serial_link", "old-firmware", chunks(hello + get_info(1, 2, 0) + end_procedure))
write("serial_link", "discovery",
      chunks(handshake) + discover() + chunks(discover_ok + scan(advertising) + scan(advertising[:7])) +
      advance(600) + u8(5) + u8(3) + chunks(end_procedure))
write("serial_link", "advertising-length-beyond-payload",
      chunks(handshake) + discover(False) + chunks(discover_ok + scan(advertising, 200)))
write("serial_link", "selective-connect",
      chunks(handshake) + connect_selective(2) +
      chunks(whitelist_clear + whitelist_append + whitelist_append + connect_selective_ok + status +
             attribute_value(0, 0x2B, bytes(range(16))) + procedure_completed + disconnected))
write("serial_link", "direct-connect-rotating",
      chunks(handshake) + connect_direct(2) + chunks(connect_direct_ok) + advance(10000) +
      chunks(end_procedure + connect_direct_ok + status))
write("serial_link", "oversized-and-truncated",
      chunks(handshake + bgapi(0x80, 4, 5, bytes(100), 100) + hello +
             attribute_value(0, 0x27, b"\x01\x02", 50) + hello))
write("serial_link", "watchdog-and-read-error",
      chunks(handshake) + advance(499) + advance(2) + advance(600) + u8(6) + chunks(hello))
write("serial_link", "whitelist-cancelled",
      chunks(handshake) + u8(7) + u8(8) + u8(1) + chunks(whitelist_clear + whitelist_append * 3))


# ---- armband_session: attribute values and commands as the hub feeds them.
HANDLES = [0x03, 0x11, 0x12, 0x15, 0x17, 0x19, 0x1C, 0x1D, 0x1F, 0x20, 0x23, 0x24,
           0x27, 0x28, 0x2B, 0x2E, 0x31, 0x34, 0x38, 0x39, 0x00, 0x40, 0xFFFF]


def tick(op):
    return u8(100) + b"\x00\x00" + u8(op)  # 100 us later, then the step


def connect(connection=1):
    return tick(0) + u8(connection)


def value(handle, data):
    return tick(7) + u8(1) + u8(HANDLES.index(handle)) + text(data, 30)


def session_command(sub, a=0, b=0, extra=b""):
    return tick(5) + u32(a) + u16(b) + u8(sub) + extra


firmware = u16(1) + u16(5) + u16(1970) + u16(2)
info = bytes([0, 0, 0, 0, 0, 0, 4, 0, 2, 5] + [0] * 10)
bring_up = connect() + value(0x17, firmware) + value(0x15, info) + value(0x03, b"Vav")
write("armband_session", "connect-and-stream",
      u8(1) + bring_up +
      value(0x23, bytes([1, 1, 1, 0, 0, 0])) +          # arm synced
      value(0x23, bytes([3, 1, 0])) +                   # pose fist
      value(0x23, bytes([4])) +                         # unlocked
      value(0x1C, bytes(range(20))) +
      value(0x2B, bytes(range(16))) +
      value(0x11, b"\x55") +
      value(0x38, b"1|IMU Cal Succeeded") +
      tick(3) + u8(0xC4) +
      tick(1))
write("armband_session", "old-firmware", u8(1) + connect() + value(0x17, u16(1) + u16(4) + u16(0) + u16(2)))
write("armband_session", "name-of-raw-bytes",
      u8(1) + connect() + value(0x17, firmware) + value(0x15, info) + value(0x03, b"\xff\xc3(\xe2\x82Vav\xed\xa0\x80"))
write("armband_session", "high-rate-emg",
      u8(0) + bring_up + session_command(0, 3, 1000) +
      value(0x2B, bytes(range(20))) + value(0x2E, bytes(range(20, 40))) +
      value(0x31, bytes(range(40, 60))) + value(0x34, bytes(20)) + value(0x2B, bytes(7)))
write("armband_session", "commands",
      u8(1) + bring_up + session_command(7, 2) + session_command(6, 1) + session_command(5) +
      session_command(9, extra=text("Band", 40)) + session_command(16, 3, 500) + session_command(15) +
      session_command(17, 1, 0, u8(16) + bytes(range(16))))
write("armband_session", "classifier-upload-and-reconnect",
      u8(1) + bring_up + session_command(17, 4, 2, u8(16) + bytes(range(16))) + session_command(12, 1, 2) +
      tick(1) + connect(2) + value(0x17, firmware) + session_command(2, 1) + session_command(3, 1))
write("armband_session", "log-and-short-values",
      u8(2) + bring_up + value(0x38, b"2|IMU Cal Failed.") + value(0x38, b"") +
      value(0x23, b"") + value(0x1C, b"\x01") + value(0x15, b"\x00") + value(0x27, bytes(range(10))))


# ---- sdk_client_message: clients, commands and hub events.
def client_op(slot, op):
    return u8(slot) + u8(op)


def open_client(slot, resource_index=0):
    return client_op(slot, 0) + u8(1) + u8(resource_index)


def close_client(slot):
    return client_op(slot, 1)


def message(slot, payload):
    return client_op(slot, 6) + text(payload, 512)


def hub_event(kind, armband=0, extra=b""):
    return (client_op(0, 3) + u64(1734567890123456) + u8(armband) + u16(1) + u16(5) + u16(1970) + u16(2) +
            u8(kind) + extra)


def command(name, vav=0, type_=None):
    members = '"command":"%s","vav":%d' % (name, vav)
    if type_ is not None:
        members += ',"type":"%s"' % type_
    return '["command",{%s}]' % members


write("sdk_client_message", "replay-and-commands",
      hub_event(0) + hub_event(2) + open_client(0) +
      message(0, command("set_locking_policy", type_="none")) +
      message(0, command("set_stream_emg", type_="enabled")) +
      hub_event(11, 0, bytes(range(8))) +
      message(0, command("vibrate", type_="short")) +
      message(0, command("request_rssi")) + hub_event(8, 0, b"\xc4") +
      message(0, command("request_battery_level")) + hub_event(12, 0, b"\x50") +
      message(0, command("unlock", type_="hold")) + message(0, command("lock")) +
      message(0, command("notify_user_action", type_="single")) +
      message(0, command("set_stream_emg", type_="disabled")) + close_client(0))
write("sdk_client_message", "two-clients-and-poses",
      open_client(0, 1) + open_client(1, 2) + hub_event(0) + hub_event(2) +
      hub_event(4, 0, u8(1) + u8(0) + u16(1571) + u8(2)) +
      hub_event(7, 0, u8(4)) + hub_event(9) + hub_event(7, 0, u8(1)) + hub_event(10) +
      message(1, command("set_stream_emg", 7, "enabled")) + hub_event(6, 0, u16(16384) + u16(0) + u16(2048) + u16(16)) +
      hub_event(7, 0, u8(6)) + hub_event(13, 0, u8(1)) + hub_event(3) + close_client(1))
write("sdk_client_message", "malformed-messages",
      open_client(2) + message(2, '["command"]') + message(2, '["command",{"command":"lock","vav":0},{}]') +
      message(2, '["command",{"command":"lo\\ud800ck","vav":1e300}]') +
      message(2, '["command",{"command":"set_locking_policy","type":"\xff"}]') +
      message(2, '[[[[[[[[[[[]]]]]]]]]]]') + message(2, '["command",{"command":"set_stream_emg","vav":-1}]'))
write("sdk_client_message", "names-and-reset",
      client_op(1, 2) + text("\xff\xfeA\xc3", 24) + u8(4) + open_client(1) + hub_event(0, 1) + hub_event(2, 1) +
      client_op(0, 5) + hub_event(2, 1) + open_client(3, 0) + close_client(1))


# ---- websocket_endpoint: the upgrade request, then frames.
def upgrade(resource="/vav/3", version="13"):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: %s\r\n\r\n"
            % (resource, version)).encode()


def masked(opcode, payload, fin=True):
    if isinstance(payload, str):
        payload = payload.encode()
    head = bytes([(0x80 if fin else 0) | opcode])
    if len(payload) < 126:
        head += bytes([0x80 | len(payload)])
    else:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    mask = b"\x12\x34\x56\x78"
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


write("websocket_endpoint", "upgrade", u8(0) + upgrade())
write("websocket_endpoint", "upgrade-with-appid", u8(0) + upgrade("/vav/3?appid=com.example.app"))
write("websocket_endpoint", "bad-appid", u8(0) + upgrade("/vav/3?appid=a.b&x=1"))
write("websocket_endpoint", "wrong-path", u8(0) + upgrade("/vav/2"))
write("websocket_endpoint", "old-version", u8(0) + upgrade(version="8"))
write("websocket_endpoint", "plain-http", u8(0) + b"GET / HTTP/1.0\r\n\r\n")
write("websocket_endpoint", "raw-frames",
      u8(1) + u8(0) + masked(1, command("set_locking_policy", type_="none")) + masked(9, "ping") +
      masked(1, '["command",', fin=False) + masked(0, '{"command":"lock","vav":0}]') +
      masked(8, struct.pack(">H", 1000)))
write("websocket_endpoint", "unmasked-and-oversized",
      u8(1) + u8(1) + bytes([0x81, 5]) + b"hello" + bytes([0x81, 0xFF]) + bytes(8))
write("websocket_endpoint", "commands",
      u8(2) + u8(0) +
      u8(1) + text(command("set_stream_emg", type_="enabled"), 1024) +
      u8(1) + text(command("set_locking_policy", type_="standard"), 1024) +
      u8(1) + text("\xff\xfe not UTF-8", 1024) +
      u8(0) + u8(9) + text("ping", 1024) +
      u8(0) + u8(8) + text(b"\x03\xe8", 1024))


# ---- text_forms: examples of each rule's valid and invalid texts.
for i, appid in enumerate(["com.example.app", "ab.c.d", "com.1example.app", "com.ex-ample.app2", "a.b.c",
                           "com.example", "co1.example.app", "com..app", "com.-example.app",
                           "com.example.app.", ".com.example.app", "x" * 255 + ".a.b"]):
    write("text_forms", "appid-%d" % i, u8(0) + appid.encode())
for i, (flag, resource) in enumerate([(0, "/vav/3"), (1, ""), (1, "appid=com.example.app"), (1, "appid=a.b.c"),
                                      (1, "appid=com.example.app&x=1"), (1, "xappid=com.example.app"),
                                      (0, "/vav/30?appid="), (0, "/vav/3?x=1")]):
    write("text_forms", "resource-%d" % i, u8(1) + u8(flag) + resource.encode())
for i, (mac, separator, written) in enumerate([(0x112233445566, "-", "66-55-44-33-22-11"),
                                               (0x0553005E0000, ":", "00:00:5E:00:53:05"),
                                               (1 << 60, "", "0011223344zz"), (0, "a", "00a00")]):
    write("text_forms", "mac-%d" % i, u8(2) + u64(mac) + text(separator, 4) + written.encode())
for i, (flag, url) in enumerate([(1, "127.0.0.1:8080"), (1, "[::1]:80/"), (1, "example.invalid"),
                                 (0, "HTTP://Host:65535"), (0, "https://host"), (1, "host:0"),
                                 (1, "host:99999"), (1, "user@host")]):
    write("text_forms", "url-%d" % i, u8(3) + u8(flag) + url.encode())
for i, data in enumerate([b"plain", "Grüße ✓ 😀".encode(), b"\xff\xfe", b"\xc0\xaf", b"\xe0\x80\xaf",
                          b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82", b"\xf0\x9f\x98"]):
    write("text_forms", "utf8-%d" % i, u8(4) + data)


# ---- connector_script: connector files.
write("connector_script", "connector", b'''scriptId = 'com.example.scripts.slides'
scriptTitle = "Slides"
scriptDetailsUrl = "https://example.com/slides"

function onForegroundWindowChange(app, title)
    return platform == "Linux" and app == "soffice.bin"
end

function activeAppName()
    return "Slides"
end

function onActiveChange(isActive)
    active = isActive
end

function onPoseEdge(pose, edge)
    if pose == "waveIn" and edge == "on" then
        last = pose
    end
end

function onPeriodic()
    count = (count or 0) + 1
end
''')
write("connector_script", "syntax-error", b"scriptId = 'x'\nfunction onPoseEdge(pose, edge\n")
write("connector_script", "runtime-error", b"scriptId = 'x'\nerror({})\n")
write("connector_script", "loops-forever", b"scriptId = 'x'\nwhile true do end\n")
write("connector_script", "callback-loops", b"scriptId = 'x'\nfunction onPeriodic() while true do end end\n")
write("connector_script", "greedy", b"t = {}\nfor i = 1, 1e9 do t[i] = string.rep('x', 1000) end\n")
write("connector_script", "sandbox-probes",
      b"print(package.loadlib, dofile, loadfile, io, os)\nload(string.dump(function() end))\n"
      b"setmetatable({}, {__gc = function() while true do end end})\n")
# One instruction copying megabytes, each loop well inside one count-hook interval.
write("connector_script", "concat-copies",
      b"scriptId = 'x'\ns = ('x'):rep(2e6)\nfunction onPeriodic() for i = 1, 150 do t = s .. s end end\n")
write("connector_script", "concat-copies-pcall",
      b"scriptId = 'x'\ns = ('x'):rep(2e6)\n"
      b"function onPeriodic()\n  for i = 1, 150 do\n"
      b"    local ok, e = pcall(function() t = s .. s end)\n    if not ok then error(e) end\n  end\nend\n")
write("connector_script", "binary-chunk", b"\x1bLuaR\x00\x01\x04\x08\x04\x08\x00")
# Every script API function, with arguments that work and ones that do not.
write("connector_script", "api-calls", b'''scriptId = 'com.example.scripts.api'
vav.setLockingPolicy('none')
vav.setLockingPolicy('Standard')
function onPoseEdge(pose, edge)
    if edge ~= 'on' then return end
    vav.keyboard('a', 'press', 'control', 'shift')
    vav.keyboard('left_arrow', 'down')
    vav.keyboard('left_arrow', 'up')
    vav.keyboard('Escape', 'press')
    vav.keyboard('a', {})
    vav.mouse('left', 'click', 'alt')
    vav.mouse('right', 'down')
    vav.mouse('right', 'up')
    vav.mouseScrollBy(2.6)
    vav.mouseScrollBy('-3')
    vav.mouseScrollBy(1e12)
    vav.mouseScrollBy('x')
    vav.mediaKey('volume_up')
    vav.mediaKey('nope')
    vav.centerMousePosition()
    vav.controlMouse(not vav.mouseControlEnabled())
    vav.controlMouse('yes')
    vav.presentationPointer(true, true)
    vav.presentationPointer(true)
    vav.centerPresentationPointer()
    vav.presentationPointerZoom(not vav.presentationPointerZoomActive())
    vav.presentationPointerZoom(1)
    vav.debug(tostring(vav.presentationPointerEnabled()) .. tostring(vav.presentationPointerTailEnabled()))
    vav.debug({})
end
function onPeriodic()
    local x, y, z = vav.getOrientationWorld()
    local ax, ay, az = vav.getAccel()
    local wx, wy, wz = vav.getAccelWorld()
    local gx, gy, gz = vav.getGyro()
    vav.debug(string.format('%s %s %.2f %.2f %.2f %.2f %s', vav.getArm(), vav.getXDirection(),
        vav.getRoll(), vav.getPitch(), vav.getYaw(), x + ax + wx + gx, tostring(vav.isUnlocked())))
    vav.debug(vav.getTimeMilliseconds())
end
function onUnlock() vav.vibrate('short') vav.vibrate('loud') vav.notifyUserAction() end
function onLock() vav.unlock('hold') vav.unlock(nil) vav.lock() end
function onActiveChange(isActive)
    vav.midi(1, 2, 3)
    vav.midiMachineControl('play')
    vav.midiShowControlRaw(1)
end
''')
write("connector_script", "api-flood", b"scriptId = 'flood'\nfunction onPeriodic() for i = 1, 1e6 do vav.debug(i) end end\n")
write("connector_script", "api-in-finalizer",
      b"scriptId = 'fin'\nkeep = setmetatable({}, {__gc = function() vav.keyboard('a', 'down') end}, 1)\n")
write("connector_script", "patterns",
      b"scriptId = 'p'\nfunction onPeriodic() local s = string.rep('a', 5000)\n"
      b"s:find('.-.-.-b') s:gsub('(a-)%1', '%1') for w in s:gmatch('%b()') do end table.sort({3, 1, 2}) end\n")
write("connector_script", "handlers",
      b"scriptId = 'h'\nfunction onPeriodic() xpcall(function() error('x') end, function(m) while true do end end) end\n")


# ---- appcast: update feeds.
FEED = b'''<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0">
  <channel>
    <title>Updates</title>
    <item>
      <title>Version 1.2.0</title>
      <link>https://example.com/releases/1.2.0</link>
      <enclosure url="https://example.com/1.2.0.tar.gz" sparkle:version="1.2.0" length="1" type="application/octet-stream"/>
    </item>
    <item>
      <title>Version 1.10.3</title>
      <link>http://example.com/releases/1.10.3</link>
      <sparkle:version>1.10.3</sparkle:version>
    </item>
  </channel>
</rss>
'''
write("appcast", "feed", FEED)


def built_item(parts, variant, link, form):
    """An item of the feed the target builds from its script."""
    return u8(len(parts) - 1) + b"".join(u16(p) for p in parts) + u8(variant) + u8(link) + u8(form)


# Read as a script, three items: 1.2, then 1.10.0 and 1.10 (one version; the
# first of them is offered).
write("appcast", "built-equal-versions",
      u8(3) + built_item([1, 2], 7, 3, 0) + built_item([1, 10, 0], 7, 3, 1) + built_item([1, 10], 3, 2, 2))
write("appcast", "no-valid-item", b'<rss><channel><item><link>ftp://x/</link><sparkle:version>x</sparkle:version></item></channel></rss>')
write("appcast", "not-rss", b"<html><body>maintenance</body></html>")
write("appcast", "malformed", b"<rss><channel><item><link>https://e.com/</link>")
write("appcast", "entities", b'<!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa">]><rss><channel><item><link>https://e.com/&a;</link>'
      b'<sparkle:version>2.0</sparkle:version></item></channel></rss>')

# ---- version_document: the maker's version document.
write("version_document", "current",
      b'{"data":{"firmware":{"revD":{"currentVersion":"1.6.0","downloadLink":"https://example.com/fw/1.6.0.hex"},'
      b'"revC":{"currentVersion":"1.2.3"}}}}')
write("version_document", "two-parts", b'{"data":{"firmware":{"revD":{"currentVersion":"1.6"}}}}')
write("version_document", "too-large", b'{"data":{"firmware":{"revD":{"currentVersion":"4294967296.0.1"}}}}')
write("version_document", "not-text", b'{"data":{"firmware":{"revD":{"currentVersion":1.6,"downloadLink":null}}}}')
write("version_document", "newline-after", b'{"data":{"firmware":{"revD":{"currentVersion":"1.6.0\\n"}}}}')
write("version_document", "html", b"<html><body>Sign in</body></html>")
# Numbers outside RFC 8259's grammar refuse the whole document, wherever they stand.
write("version_document", "leading-zero-beside-version",
      b'{"data":{"firmware":{"revD":{"currentVersion":"1.7.0","downloadLink":"https://example.com/fw.hex",'
      b'"n":01}}}}')
write("version_document", "bare-fractions-elsewhere",
      b'{"a":[1.,-.5,1.e2,-01,00],"data":{"firmware":{"revD":{"currentVersion":"1.7.0"}}},"s":"\\\"01"}')

# ---- registration_reply: error (0/1), e-mail, device name, then the answer.
def registration(error, email, name, answer):
    return u8(error) + text(email, 255) + text(name, 255) + answer


write("registration_reply", "registered", registration(0, "ann@example.org", "Ann's Vav", b'{"count":2}'))
write("registration_reply", "not-registered", registration(0, "ann@example.org", "Vav", b'{"count":0}'))
write("registration_reply", "no-count", registration(0, "b@example.org", "V", b"{}"))
write("registration_reply", "failed", registration(1, "", "V", b""))
write("registration_reply", "not-utf8", registration(0, b"\xff\xfe@x", b"\xc3", b'{"count":"1"}'))
write("registration_reply", "leading-zero-count", registration(0, "ann@example.org", "Vav", b'{"count":01}'))
write("registration_reply", "bare-fraction-beside-count",
      registration(0, "ann@example.org", "Vav", b'{"x":{"y":[-.5,1.,1.e2]},"count":2,"s":"00 \\""}'))

# ---- intel_hex: firmware images.
write("intel_hex", "image", b":020000040800F2\r\n:0400000001020304F2\r\n:00000001FF\r\n")
write("intel_hex", "bad-checksum", b":0400000001020304F3\n:00000001FF\n")
write("intel_hex", "no-end", b":0400000001020304F2\n")
write("intel_hex", "html", b"<html><body>Moved</body></html>")

# ---- bootloader_info: "INFO.TXT" of the armband's bootloader drive.
write("bootloader_info", "armband",
      b'{\r\n  "application": {\r\n    "version": {"major": 1, "minor": 5, "patch": 19, "hardware_revision": 7}\r\n'
      b'  },\r\n  "hardware": {"mac_address": "01-00-ee-ff-c0-00"}\r\n}\r\n')
write("bootloader_info", "no-revision", b'{"application":{"version":{"major":1,"minor":5,"patch":19}}}')
write("bootloader_info", "negative", b'{"application":{"version":{"major":1,"minor":-1,"patch":0,"hardware_revision":2}}}')
write("bootloader_info", "not-numbers",
      b'{"application":{"version":{"major":"1","minor":1.5,"patch":null,"hardware_revision":2147483648}},'
      b'"hardware":{"mac_address":7}}')
write("bootloader_info", "split-token", b'{"hardware":{"mac_address":"01-00-\n00-00-00-01"},"application":12\n34}')
write("bootloader_info", "not-json", b"major=1 minor=5\n")
write("bootloader_info", "leading-zero-patch",
      b'{"application":{"version":{"major":1,"minor":5,"patch":09,"hardware_revision":2}},'
      b'"hardware":{"mac_address":"01-00-ee-ff-c0-00"}}')
# Two lines joined make one number: "0" and "1" become "01".
write("bootloader_info", "number-split-into-a-leading-zero",
      b'{"hardware":{"mac_address":"a"},"x":0\r\n1,"y":[-.5,1.,00]}\r\n')

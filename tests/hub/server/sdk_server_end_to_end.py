"""The SDK WebSocket server end to end, seen by an independent client.

Runs vav-dongle-sim (two simulated armbands) and vav-sdk-host on its port,
then talks to the host with the websockets package as any local program
would: admission, replay, commands reaching the armbands, EMG on request,
locking policies, abusive clients, and a bounded shutdown while a client
never reads.

usage: sdk_server_end_to_end.py --host PATH --sim PATH
"""

import argparse
import asyncio
import json
import os
import resource
import signal
import socket
import subprocess
import tempfile
import sys
import threading
import time

import websockets
import websockets.exceptions

# Generous: a loaded machine only slows a failing run down.
WAIT = 20.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Program:
    """A child process whose output lines are collected on a thread and
    matched expect-style: each wait looks only past its last match."""

    def __init__(self, argv, env=None):
        self.lines = []
        self.cursor = 0
        self.ended = False
        self.changed = threading.Condition()
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                        text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_line(self, predicate, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for i in range(self.cursor, len(self.lines)):
                    if predicate(self.lines[i]):
                        self.cursor = i + 1
                        return self.lines[i]
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.ended:
                    return None
                self.changed.wait(remaining)

    def wait_prefix(self, prefix, timeout=WAIT):
        return self.wait_line(lambda line: line.startswith(prefix), timeout)

    def skip_pending(self):
        with self.changed:
            self.cursor = len(self.lines)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Simulator(Program):
    def __init__(self, path, arguments):
        super().__init__([path] + arguments)
        port = self.wait_prefix("PORT ")
        check(port, "the simulator did not report its port")
        self.port = port.split(" ", 1)[1]
        self.macs = {}
        check(self.wait_prefix("READY"), "the simulator did not start")
        for line in self.lines:
            if line.startswith("ARMBAND "):
                _, index, mac = line.split(" ")
                self.macs[mac] = int(index)

    async def command(self, line):
        """Sends a command and waits (off the event loop) for its answer."""
        self.send(line)
        verb = line.split(" ")[0]
        answer = await asyncio.get_running_loop().run_in_executor(
            None, lambda: self.wait_line(lambda l: l == "OK " + verb or l.startswith("ERROR")))
        check(answer == "OK " + verb, "simulator: %r answered %r" % (line, answer))

    async def saw(self, predicate, what):
        line = await asyncio.get_running_loop().run_in_executor(None, lambda: self.wait_line(predicate))
        check(line is not None, "the simulator never reported " + what)
        return line


class Client:
    """A WebSocket client that collects every message it is sent."""

    def __init__(self, connection, name):
        self.connection = connection
        self.name = name
        self.messages = []
        self.cursor = 0
        self.arrived = asyncio.Event()
        self.closed = None
        self.task = asyncio.ensure_future(self._receive())

    @classmethod
    async def open(cls, port, name, path="/vav/3"):
        connection = await websockets.connect("ws://127.0.0.1:%d%s" % (port, path), ping_interval=None,
                                              max_size=None, open_timeout=WAIT, close_timeout=5)
        return cls(connection, name)

    async def _receive(self):
        try:
            async for text in self.connection:
                self.messages.append(json.loads(text))
                self.arrived.set()
        except websockets.exceptions.ConnectionClosed as closed:
            self.closed = closed
        self.closed = self.closed or True
        self.arrived.set()

    async def send(self, kind_members):
        await self.connection.send(json.dumps(kind_members))

    async def command(self, **members):
        await self.send(["command", members])

    async def wait_for(self, predicate, what, timeout=WAIT):
        """The first message past the cursor that satisfies `predicate`; the
        cursor then moves past it."""
        deadline = time.monotonic() + timeout
        while True:
            for i in range(self.cursor, len(self.messages)):
                if predicate(self.messages[i]):
                    self.cursor = i + 1
                    return self.messages[i]
            check(self.closed is None, "%s: closed (%r) while waiting for %s" % (self.name, self.closed, what))
            remaining = deadline - time.monotonic()
            check(remaining > 0, "%s: no %s within %.0f s" % (self.name, what, timeout))
            self.arrived.clear()
            try:
                await asyncio.wait_for(self.arrived.wait(), remaining)
            except asyncio.TimeoutError:
                pass

    async def wait_event(self, kind, vav=None, **members):
        def matches(message):
            if message[0] != "event" or message[1].get("type") != kind:
                return False
            if vav is not None and message[1].get("vav") != vav:
                return False
            return all(message[1].get(k) == v for k, v in members.items())
        message = await self.wait_for(matches, "%s event%s" % (kind, "" if vav is None else " of vav %d" % vav))
        return message[1]

    async def acknowledged(self, command):
        message = await self.wait_for(lambda m: m[0] == "acknowledgement", command + " acknowledgement")
        check(message[1]["command"] == command, "%s: acknowledged %r" % (self.name, message))
        return message[1]["result"]

    def events_since(self, start, kind=None):
        return [m[1] for m in self.messages[start:]
                if m[0] == "event" and (kind is None or m[1]["type"] == kind)]

    async def close(self):
        await self.connection.close()
        await self.task


# A program of its own: the status its upgrade request is answered with.
OTHER_PROGRAM = """
import asyncio, sys, websockets, websockets.exceptions
async def main():
    try:
        connection = await websockets.connect("ws://127.0.0.1:%s/vav/3?appid=com.example.other" % sys.argv[1],
                                              ping_interval=None, open_timeout=30)
    except websockets.exceptions.InvalidStatusCode as refused:
        print(refused.status_code)
        return
    print(101)
    await connection.close()
asyncio.get_event_loop().run_until_complete(main())
"""


async def status_of(port, path):
    """The HTTP status the host answers an upgrade request for `path` with."""
    try:
        connection = await websockets.connect("ws://127.0.0.1:%d%s" % (port, path), ping_interval=None,
                                              open_timeout=WAIT)
    except websockets.exceptions.InvalidStatusCode as refused:
        return refused.status_code
    await connection.close()
    return 101


def raw_client(port, path="/vav/3", upgrade=True):
    """A client on a plain socket with a tiny receive buffer, for clients
    that do not behave: after the upgrade it can send but never reads."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    sock.settimeout(WAIT)
    sock.connect(("127.0.0.1", port))
    if upgrade:
        sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                      % path).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = sock.recv(1)
            check(chunk, "the raw client's upgrade got no answer")
            response += chunk
        check(response.startswith(b"HTTP/1.1 101"), "raw client refused: %r" % response)
    return sock


def masked_frame(text, opcode=1):
    payload = text.encode()
    check(len(payload) < 126, "frame too long for this helper")
    mask = os.urandom(4)
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def sanitized(pid):
    """True when the program runs under a sanitizer, which keeps freed memory
    back: its resident size then says nothing about what the server holds.
    GCC loads the sanitizer's runtime as a library; clang links it into the
    program, whose file then holds the runtime's entry points."""
    with open("/proc/%d/maps" % pid) as maps:
        if any("libasan" in line or "libtsan" in line for line in maps):
            return True
    marks = (b"__asan_init", b"__tsan_init")
    tail = b""
    with open("/proc/%d/exe" % pid, "rb") as exe:
        while True:
            chunk = exe.read(1 << 20)
            if not chunk:
                return False
            window = tail + chunk
            if any(mark in window for mark in marks):
                return True
            tail = window[-16:]


class ThreadWatch:
    """How much the threads of `pid` named `name` have been busy (running or
    ready to run) and how often they went to sleep. A loop that spins never
    sleeps, so its busy time per sleep is its whole run, however slow or
    crowded the machine; a thread that serves and waits is busy a moment per
    wake-up. The threads' files are opened at once, so that samples can be
    read when the process has no descriptor to spare."""

    def __init__(self, pid, name):
        self.files = []
        for task in os.listdir("/proc/%d/task" % pid):
            directory = "/proc/%d/task/%s/" % (pid, task)
            try:
                with open(directory + "comm") as comm:
                    if comm.read().strip() != name:
                        continue
                self.files.append((os.open(directory + "schedstat", os.O_RDONLY),
                                   os.open(directory + "status", os.O_RDONLY)))
            except OSError:
                continue

    def sample(self):
        busy, sleeps = 0.0, 0
        for schedstat, status in self.files:
            running, waiting = os.pread(schedstat, 4096, 0).split()[:2]
            busy += (int(running) + int(waiting)) / 1e9
            for line in os.pread(status, 4096, 0).decode().splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    sleeps += int(line.split()[1])
        return busy, sleeps

    def busy_per_wake_up(self, before):
        busy, sleeps = self.sample()
        return (busy - before[0]) / max(1, sleeps - before[1])

    def close(self):
        for schedstat, status in self.files:
            os.close(schedstat)
            os.close(status)


def read_until_closed(sock, limit_seconds):
    """Reads and discards until the server ends the stream; False on a time-out."""
    sock.settimeout(limit_seconds)
    try:
        while sock.recv(65536):
            pass
    except socket.timeout:
        return False
    except OSError:
        pass
    return True


class EndToEnd:
    def __init__(self, host_path, sim_path):
        self.host_path = host_path
        self.sim_path = sim_path
        self.sim = None
        self.host = None
        self.port = None
        self.sim_index = {}  # vav index -> simulator armband index

    def start(self):
        # Timed unlocks stay unlocked for the whole run.
        self.sim = Simulator(self.sim_path, ["--armbands", "2", "--fault", "unlock-ms=600000"])
        env = dict(os.environ, VAV_CONNECT_DONGLE_PORT=self.sim.port)
        env.pop("VAV_CONNECT_MOCK_HOST", None)
        # The idle-socket check runs the host out of descriptors on purpose.
        # UBSan's dynamic type check then cannot probe the memory it looks at
        # (it needs a pipe for that) and takes a valid object for one of no
        # type: the first it meets there is an error category of boost's, in
        # the error an accept that failed for want of descriptors reports.
        suppressions = os.path.join(tempfile.mkdtemp(prefix="vav-e2e-"), "ubsan.supp")
        with open(suppressions, "w") as f:
            f.write("vptr:boost/system/error_code.hpp\n")
        env["UBSAN_OPTIONS"] = ":".join(filter(None, [env.get("UBSAN_OPTIONS"), "suppressions=" + suppressions]))
        self.host = Program([self.host_path, "--port", "0", "--pair", "2"], env=env)
        listening = self.host.wait_prefix("LISTENING ")
        check(listening, "vav-sdk-host did not report LISTENING")
        self.port = int(listening.split(" ")[1])
        check(self.port > 0, "bad port in %r" % listening)

    def stop(self):
        for program in (self.host, self.sim):
            if program:
                program.stop()

    async def run(self):
        observer = await Client.open(self.port, "observer", "/vav/3?appid=com.example.observer")
        # Both armbands pair and connect; learn which simulator armband each index is.
        for vav in (0, 1):
            paired = await observer.wait_event("paired", vav)
            check(paired["mac_address"] in self.sim.macs, "unknown armband %r" % paired)
            check(paired["name"].startswith("Simulated Vav "), "name %r" % paired["name"])
            check(len(paired["version"]) == 4, "version %r" % paired["version"])
            self.sim_index[vav] = self.sim.macs[paired["mac_address"]]
        for vav in (0, 1):
            observer.cursor = 0
            await observer.wait_event("connected", vav)
        self.observer = observer

        await self.admission()
        await self.replay()
        await self.commands_reach_the_armband()
        await self.emg_only_on_request()
        await self.locking_policies()
        await self.abuse()
        await self.hostile_clients()
        await self.many_connections()
        await self.bounded_shutdown()

    async def admission(self):
        table = [
            ("/vav/3", 101),
            ("/vav/3?", 101),
            ("/vav/3?appid=com.example.app", 101),
            ("/vav/3?appid=", 101),
            ("/vav/3?xappid=com.example.app", 101),
            ("/vav/3/", 404),
            ("/vav/4?appid=com.example.app", 404),
            ("/", 404),
            ("/vav/3?foo=bar", 400),
            ("/vav/3?appid=com.example.app&x=1", 400),
            ("/vav/3?appid=1com.example.app", 400),
        ]
        for path, expected in table:
            status = await status_of(self.port, path)
            check(status == expected, "admission of %s: %d, expected %d" % (path, status, expected))

    async def replay(self):
        sim0 = self.sim_index[0]
        await self.sim.command("sync %d left" % sim0)
        synced = await self.observer.wait_event("arm_synced", 0)
        check(synced["arm"] == "left" and synced["x_direction"] == "toward_wrist", "arm_synced %r" % synced)
        # What the observer was sent live is what a new client is sent first,
        # text for text (timestamps included), before anything else.
        live = {}
        for message in self.observer.messages:
            if message[0] == "event" and message[1]["type"] in ("paired", "connected", "arm_synced"):
                live[(message[1]["vav"], message[1]["type"])] = message
        late = await Client.open(self.port, "late")
        await late.wait_for(lambda m: len(late.messages) >= 5, "the replay")
        replayed = late.messages[:5]
        by_vav = {0: [], 1: []}
        for message in replayed:
            check(message[0] == "event", "replay holds %r" % message)
            by_vav[message[1]["vav"]].append(message[1]["type"])
            check(message == live[(message[1]["vav"], message[1]["type"])], "replayed %r differs" % message)
        check(by_vav[0] == ["paired", "connected", "arm_synced"], "replay of vav 0: %r" % by_vav[0])
        check(by_vav[1] == ["paired", "connected"], "replay of vav 1: %r" % by_vav[1])
        await late.close()

    async def commands_reach_the_armband(self):
        client = await Client.open(self.port, "commander")
        for vav in (0, 1):
            sim = self.sim_index[vav]
            self.sim.skip_pending()
            await client.command(command="vibrate", vav=vav, type="medium")
            await self.sim.saw(lambda l, sim=sim: l == "COMMAND %d 03 01 02" % sim, "the medium vibration")
        # A command for no armband reaches none, and is not answered.
        self.sim.skip_pending()
        await client.command(command="vibrate", vav=2, type="long")
        await client.command(command="vibrate", vav=0, type="short")
        line = await self.sim.saw(lambda l: l.startswith("COMMAND "), "the short vibration")
        check(line == "COMMAND %d 03 01 01" % self.sim_index[0], "unexpected %r" % line)
        await client.command(command="request_battery_level", vav=1)
        battery = await client.wait_event("battery_level", 1)
        check(isinstance(battery["battery_level"], int), "battery %r" % battery)
        check(all(m[0] == "event" for m in client.messages), "unasked answers: %r" % client.messages)
        await client.close()

    async def emg_only_on_request(self):
        sim0 = self.sim_index[0]
        check(not self.observer.events_since(0, "emg"), "EMG before anyone asked")
        asker = await Client.open(self.port, "asker")
        self.sim.skip_pending()
        observed = len(self.observer.messages)
        await asker.command(command="set_stream_emg", vav=0, type="enabled")
        check(await asker.acknowledged("set_stream_emg") == "success", "set_stream_emg enabled failed")
        # The wish reaches the armband as a mode with EMG on.
        await self.sim.saw(lambda l: l.startswith("MODE %d emg=" % sim0) and " emg=0 " not in l, "EMG turned on")
        for _ in range(20):
            emg = await asker.wait_event("emg", 0)
            check(len(emg["emg"]) == 8, "emg %r" % emg)
        # A marker every client gets after those samples: the observer saw none.
        await self.sim.command("sync %d right" % self.sim_index[1])
        await asker.wait_event("arm_synced", 1, arm="right")
        await self.observer.wait_event("arm_synced", 1, arm="right")
        check(not self.observer.events_since(observed, "emg"), "EMG reached a client that did not ask")

        await asker.command(command="set_stream_emg", vav=0, type="disabled")
        check(await asker.acknowledged("set_stream_emg") == "success", "set_stream_emg disabled failed")
        after_ack = asker.cursor
        await self.sim.saw(lambda l: l.startswith("MODE %d emg=0 " % sim0), "EMG turned off")
        await self.sim.command("unsync %d" % self.sim_index[1])
        await asker.wait_event("arm_unsynced", 1)
        check(not asker.events_since(after_ack, "emg"), "EMG after it was disabled")
        await asker.command(command="set_stream_emg", vav=5, type="enabled")
        check(await asker.acknowledged("set_stream_emg") == "fail", "EMG of no armband acknowledged")
        await asker.close()

    async def locking_policies(self):
        sim0 = self.sim_index[0]
        standard = await Client.open(self.port, "standard")
        none = await Client.open(self.port, "none")
        await standard.command(command="set_locking_policy", type="standard")
        check(await standard.acknowledged("set_locking_policy") == "success", "standard policy refused")
        await none.command(command="set_locking_policy", type="none")
        check(await none.acknowledged("set_locking_policy") == "success", "none policy refused")
        await none.command(command="set_locking_policy", type="strict")
        check(await none.acknowledged("set_locking_policy") == "fail", "a strict policy was accepted")
        start_standard, start_none = len(standard.messages), len(none.messages)

        # Locked: the standard client gets no fist; the unlock pose unlocks.
        self.sim.skip_pending()
        await self.sim.command("pose %d fist" % sim0)
        await none.wait_event("pose", 0, pose="fist")
        await self.sim.command("pose %d fingersSpread" % sim0)
        await self.sim.saw(lambda l: l == "COMMAND %d 0a 01 01" % sim0, "the timed unlock")
        await none.wait_event("pose", 0, pose="fingers_spread")
        await standard.wait_event("unlocked", 0)
        await none.wait_event("unlocked", 0)
        await self.sim.command("pose %d waveIn" % sim0)
        await standard.wait_event("pose", 0, pose="wave_in")
        await none.wait_event("pose", 0, pose="wave_in")
        # A lock from a client reaches the armband, and poses stop again.
        await standard.command(command="lock", vav=0)
        await self.sim.saw(lambda l: l == "COMMAND %d 0a 01 00" % sim0, "the lock")
        await standard.wait_event("locked", 0)
        await none.wait_event("locked", 0)
        await self.sim.command("pose %d waveOut" % sim0)
        await none.wait_event("pose", 0, pose="wave_out")
        await self.sim.command("sync %d left" % self.sim_index[1])
        await standard.wait_event("arm_synced", 1, arm="left")

        poses = lambda client, start: [e["pose"] for e in client.events_since(start, "pose")]
        check(poses(standard, start_standard) == ["wave_in"], "standard got %r" % poses(standard, start_standard))
        check(poses(none, start_none)[:4] == ["fist", "fingers_spread", "wave_in", "wave_out"],
              "none got %r" % poses(none, start_none))
        await standard.close()
        await none.close()

    async def still_served(self, client):
        await client.command(command="set_locking_policy", type="none")
        check(await client.acknowledged("set_locking_policy") == "success", client.name + " no longer served")

    async def abuse(self):
        rude = await Client.open(self.port, "rude")
        bad = [
            "", "not json", "[", "{}", "[]", '["command"]', '["Command",{"command":"lock","vav":0}]',
            '["command",{"command":"lock","vav":0}] trailing', '["command",{"command":"lock","vav":1e400}]',
            '["command",{"command":"lock","vav":-1}]', '["command",{"command":"lock","vav":4294967296}]',
            '["command",{"command":"lock","vav":1e300}]', '["command",{"command":"explode","vav":0}]',
            "[" * 4000, '{"a":' * 600 + "0" + "}" * 600,
            '["command",{"command":"lock","vav":0,"x":' + "[" * 20 + "]" * 20 + "}]",
        ]
        self.sim.skip_pending()
        for text in bad:
            await rude.connection.send(text)
        await rude.connection.send(b"\xff\xfe\x00[[[")
        await self.still_served(rude)
        answers = [m for m in rude.messages if m[0] != "event"]
        check(len(answers) == 1, "answers to malformed messages: %r" % answers)
        check(self.sim.wait_line(lambda l: l.startswith("COMMAND "), timeout=0) is None,
              "a malformed message reached an armband")

        # A message above the size limit closes that client only, with 1009.
        huge = await Client.open(self.port, "huge")
        try:
            await huge.connection.send('["command",{"command":"lock","vav":0,"x":"' + "a" * 65536 + '"}]')
        except websockets.exceptions.ConnectionClosed:
            pass  # the server may close before the frame is all out
        await huge.task
        check(huge.connection.close_code == 1009, "huge message: closed with %r" % huge.connection.close_code)
        await self.still_served(rude)
        await rude.close()

    async def observer_served(self):
        sim1 = self.sim_index[1]
        await self.sim.command("pose %d fist" % sim1)
        await self.observer.wait_event("pose", 1, pose="fist")
        await self.sim.command("pose %d rest" % sim1)
        await self.observer.wait_event("pose", 1, pose="rest")

    def figure(self, what, value, unit="MiB"):
        print("  [figure] %s: %.1f %s" % (what, value, unit))

    async def hostile_clients(self):
        pid = self.host.process.pid
        loop = asyncio.get_running_loop()
        base = resident_mib(pid)
        # Memory bounds hold for a plain build; a sanitized one only reports.
        bound = float("inf") if sanitized(pid) else base
        self.figure("host resident at the start", base)

        # A draft-protocol handshake is refused before any message is read;
        # what such a client sends after it is not kept.
        draft = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
        draft.sendall(b"GET /vav/3 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                      b"Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nSec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
                      b"\r\n^n:ds[4U")
        answer = draft.recv(4096)
        check(answer.startswith(b"HTTP/1.1 400"), "draft handshake answered %r" % answer[:40])

        def endless():
            try:
                chunk = b"\x00" + b"a" * 65535
                for _ in range(256):
                    draft.sendall(chunk)
            except OSError:
                pass
            draft.close()
        await loop.run_in_executor(None, endless)
        self.figure("host resident after a draft client's endless message", resident_mib(pid))
        check(resident_mib(pid) < bound + 32, "a draft client grew the host to %.0f MiB" % resident_mib(pid))
        await self.observer_served()

        # Pings from a client that never reads: no pong past the cap, and the
        # client is closed; the observer is served all along.
        flooder = raw_client(self.port)
        ping = masked_frame("p" * 125, opcode=9)

        def flood():
            try:
                for _ in range(300):
                    flooder.sendall(ping * 1000)
            except OSError:
                pass
        flooding = loop.run_in_executor(None, flood)
        await self.observer_served()
        await flooding
        self.figure("host resident after 300000 pings", resident_mib(pid))
        check(resident_mib(pid) < bound + 64, "a ping flood grew the host to %.0f MiB" % resident_mib(pid))
        closed = await loop.run_in_executor(None, lambda: read_until_closed(flooder, WAIT))
        check(closed, "the ping flooder was never closed")
        flooder.close()
        await self.observer_served()

        # Thousands of sockets that never send a byte.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 4000 and hard >= 4000:
            resource.setrlimit(resource.RLIMIT_NOFILE, (4000, hard))
        idle = []
        try:
            for _ in range(3000):
                idle.append(socket.create_connection(("127.0.0.1", self.port), timeout=WAIT))
        except OSError:
            pass
        check(len(idle) >= 1000, "only %d idle sockets could be opened" % len(idle))
        await self.observer_served()
        self.figure("host resident with %d idle sockets" % len(idle), resident_mib(pid))
        check(resident_mib(pid) < bound + 64, "idle sockets grew the host to %.0f MiB" % resident_mib(pid))
        # Sockets in their handshake are held apart from the sessions: a
        # newcomer is upgraded while all of them are still open.
        check(await status_of(self.port, "/vav/3") == 101, "a client was refused while idle sockets are open")
        for sock in idle:
            sock.close()
        # The host lets go of their descriptors as it reads each end.
        deadline = time.monotonic() + WAIT
        held = len(os.listdir("/proc/%d/fd" % pid))
        while time.monotonic() < deadline:
            await asyncio.sleep(0.2)
            now = len(os.listdir("/proc/%d/fd" % pid))
            if now == held:
                break
            held = now

        # At the descriptor limit the host neither spins nor stops serving.
        io_thread = ThreadWatch(pid, "vav-sdk-io")
        check(io_thread.files, "no I/O thread found in the host")
        waiting = [socket.socket() for _ in range(16)]
        open_now = len(os.listdir("/proc/%d/fd" % pid))
        _, host_hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        original = resource.prlimit(pid, resource.RLIMIT_NOFILE, (open_now, host_hard))
        try:
            for sock in waiting:
                sock.connect_ex(("127.0.0.1", self.port))
            before = io_thread.sample()
            started = time.monotonic()
            while time.monotonic() - started < 2.0:
                await self.observer_served()
            busy = io_thread.busy_per_wake_up(before)
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, original)
            io_thread.close()
        self.figure("I/O thread busy per wake-up over 2 s at the descriptor limit", busy * 1e3, "ms")
        # Serving takes well under a millisecond a wake-up; a spin, the 2 s.
        check(busy < 0.1, "the I/O thread spun at the descriptor limit: busy %.3f s a wake-up" % busy)
        for sock in waiting:
            sock.close()
        await self.observer_served()

        # A flood of battery requests from one client: only a few at a time
        # reach the armband, so the answers, which every client gets, come
        # no faster than the armband answers them one by one (without the
        # limit every request would be answered).
        greedy = await Client.open(self.port, "greedy")
        start = len(self.observer.messages)
        for _ in range(5000):
            await greedy.command(command="request_battery_level", vav=0)
        await greedy.command(command="set_locking_policy", type="none")
        check(await greedy.acknowledged("set_locking_policy") == "success", "greedy no longer served")
        await self.observer_served()
        answers = len(self.observer.events_since(start, "battery_level"))
        self.figure("battery answers after 5000 requests", answers, "events")
        check(answers < 2500, "%d battery answers reached the observer" % answers)
        await greedy.close()
        await self.still_served(self.observer)

    async def many_connections(self):
        # The observer is open; one program (this one) asks for more sessions
        # than the server holds, all under one application id.
        clients, refused = [], []
        for i in range(70):
            try:
                clients.append(await Client.open(self.port, "crowd%d" % i, "/vav/3?appid=com.example.crowd"))
            except websockets.exceptions.InvalidStatusCode as e:
                refused.append(e.status_code)
        check(refused and set(refused) == {503}, "over the cap: refused with %r" % refused)
        # At most 16 sessions a program, the observer's among them.
        check(len(clients) <= 15, "%d connections admitted beside the observer" % len(clients))
        await self.still_served(self.observer)
        # Another program, of another application, is still served.
        other = await asyncio.get_event_loop().run_in_executor(None, lambda: subprocess.run(
            [sys.executable, "-c", OTHER_PROGRAM, str(self.port)], capture_output=True, text=True, timeout=WAIT))
        check(other.stdout.strip() == "101", "another program got %r %r" % (other.stdout, other.stderr))
        for client in clients:
            await client.close()
        # Room again once they are gone.
        deadline = time.monotonic() + WAIT
        while True:
            status = await status_of(self.port, "/vav/3")
            if status == 101:
                break
            check(time.monotonic() < deadline, "no room after the crowd left: %d" % status)
            await asyncio.sleep(0.1)

    async def bounded_shutdown(self):
        # A client that asked for EMG and never reads, and a socket that never
        # finishes its upgrade; a reading client meanwhile is still served.
        stalled = raw_client(self.port)
        stalled.sendall(masked_frame('["command",{"command":"set_stream_emg","vav":0,"type":"enabled"}]'))
        silent = raw_client(self.port, upgrade=False)
        await self.sim.saw(lambda l: l.startswith("MODE %d emg=" % self.sim_index[0]) and " emg=0 " not in l,
                           "EMG turned on for the stalled client")
        for _ in range(5):
            await self.sim.command("pose %d fist" % self.sim_index[1])
            await self.observer.wait_event("pose", 1, pose="fist")
            await self.sim.command("pose %d rest" % self.sim_index[1])
            await self.observer.wait_event("pose", 1, pose="rest")

        # A hang guard, not a speed check: the host waits a moment for its
        # clients' closing handshakes, then leaves without them.
        self.host.skip_pending()
        stopping = time.monotonic()
        self.host.process.send_signal(signal.SIGTERM)
        check(await asyncio.get_running_loop().run_in_executor(None, lambda: self.host.wait_prefix("STOPPED")),
              "vav-sdk-host did not stop")
        try:
            code = await asyncio.get_running_loop().run_in_executor(None, lambda: self.host.process.wait(15))
        except subprocess.TimeoutExpired:
            raise Failure("vav-sdk-host hangs on a client that never reads")
        check(code == 0, "vav-sdk-host exited with %d" % code)
        print("vav-sdk-host stopped in %.1f s" % (time.monotonic() - stopping))
        await self.observer.task
        check(self.observer.connection.close_code == 1001,
              "observer closed with %r" % self.observer.connection.close_code)
        stalled.close()
        silent.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--sim", required=True)
    arguments = parser.parse_args()
    test = EndToEnd(arguments.host, arguments.sim)
    try:
        test.start()
        asyncio.run(test.run())
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        if test.sim:
            print("simulator said:\n  " + "\n  ".join(test.sim.lines[-40:]), file=sys.stderr)
        return 1
    finally:
        test.stop()
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())

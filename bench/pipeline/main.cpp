// bench-pipeline: how fast armband data goes from the simulated dongle through
// the hub and the SDK WebSocket server to local clients, and what it costs.
//
// The process tree: this program, vav-dongle-sim (armbands streaming EMG at
// 200 Hz and IMU at 50 Hz; it stamps each notification it writes to the pty
// with CLOCK_MONOTONIC), vav-sdk-host (the hub and the SDK server, one
// process, whose CPU time and sleeps are read from /proc; it stamps when each
// EMG event reaches the server) and WebSocket clients in this process (by
// default sharing one I/O thread, the cheapest sink) that note when each
// event arrives.
// The anchor is a bare websocketpp broadcast (this program again, with
// --bare-server) that frames each event once and queues the same frame on
// every connection, as the server does. Pipeline and anchor alternate in
// short rounds: each pipeline window is replayed by the anchor right after,
// same bytes, same times, same number of clients, so that load from other
// work on the machine hits both alike.
// A second anchor is the floor under the host's streaming figures: the same
// notifications read from a pty by a process that does nothing else
// (PtyFloor.h), measured right after the host on the same cores.
//
// Run with --help for the options; a default run takes a few minutes.

#include "bench/pipeline/BareBroadcast.h"
#include "bench/pipeline/BenchClient.h"
#include "bench/pipeline/ChildProcess.h"
#include "bench/pipeline/ClientGroup.h"
#include "bench/pipeline/ProcessCpu.h"
#include "bench/pipeline/PtyFloor.h"
#include "bench/pipeline/WriteStamps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vavbench {
namespace {

// Counts events, not packets: EMG travels two samples to a notification but is counted here per
// sample.
constexpr int kEventsPerArmbandPerSecond = 200 + 50; // EMG samples + IMU
// Targets.
constexpr double kIdleCpuPercent = 0.1;      // idle host, % of one core, under
// Targets marked "at most" are met at equality, while those marked "under" need a smaller figure;
// the comparisons in report() follow this.
constexpr double kIdleWakeupsPerSecond = 5;  // idle host, at most
constexpr double kStreamingCpuPercent = 5;   // 8 armbands, one client, % of one core, under
constexpr double kCpuPerEventRatio = 1.1;    // pipeline / anchor CPU per event at 8 x 50, at most
constexpr double kP99OverAnchorMs = 0.5;     // client p99 minus the anchor's p99, at most
constexpr double kHubShareP99Ms = 0.3;       // simulator write -> server hand-off p99, under
// Printed beside the 8 x 50 figure in reportTable() without a verdict. The verdict lines in
// report() hold each row, 8 x 50 included, against the stricter kHubShareP99Ms.
constexpr double kHubSharePerRowP99Ms = 1.0; // the same at 8 x 50
constexpr double kStreamingIdleCpuPercent = 0.2;       // one armband streaming, no client, under
constexpr double kStreamingIdleWakeupsPerNotification = 1.3; // the same, at most
const char* const kAppId = "com.example.benchpipeline";

// The values of a run without options; main() overwrites them from the command line. The two lists
// are crossed, so the defaults of two armband counts and three client counts make six rows.
struct Settings {
    double seconds = 1.5; // per round
    int rounds = 4;
    double warmupSeconds = 1.0;
    double idleSeconds = 10.0;
    std::vector<int> armbands{1, 8};
    std::vector<int> clients{1, 10, 50};
    int clientThreads = 1; // 0: one per client
    bool quickAck = false;
    bool bare = true;
};

// One row of the report. NAN marks a figure that was not obtained, which figure() prints as "-",
// so a partly measured row can still be shown.
struct Result {
    int armbands = 0;
    int clients = 0;
    bool ran = false;
    // Also set when the row ran but the write stamps could not be read. The rates and CPU figures
    // then hold, and the client latencies stay NAN.
    std::string failure;
    double eventsPerSecond = 0;
    double offeredPerSecond = 0;
    // Counted per client: one event that reaches 50 clients adds 50 to these two together.
    std::size_t matched = 0;
    std::size_t unmatched = 0;
    double p50Ms = NAN;
    double p99Ms = NAN;
    double maxMs = NAN;
    // The same two legs apart, split at the event's own timestamp: the
    // simulator's write to the transport's receipt, and from there to the client.
    double toTransportP50Ms = NAN;
    double toTransportP99Ms = NAN;
    double afterTransportP50Ms = NAN;
    double afterTransportP99Ms = NAN;
    // The hub's own share: the simulator's write to the server's hand-off.
    double hubShareP50Ms = NAN;
    double hubShareP99Ms = NAN;
    std::size_t hubShareSamples = 0;
    double serverCpu = NAN; // seconds of CPU per second
    // A cross-check on `serverCpu`, coarser because the kernel reports it in whole clock ticks.
    double serverCpuTicks = NAN; // the same from /proc/<pid>/stat
    double cpuPerEventUs = NAN;
    bool bareRan = false;
    int bareRounds = 0;
    double bareEventsPerSecond = NAN;
    double bareCpu = NAN;
    double bareCpuPerEventUs = NAN;
    double bareP50Ms = NAN;
    double bareP99Ms = NAN;
    double bareMaxMs = NAN;
    double ratio = NAN; // CPU per event, pipeline / anchor
    // With one client: reading the same notifications from a pty alone.
    PtyFloor floor;
};

// What the anchor's rounds add up to.
struct BareTotals {
    // Nanoseconds, in the order the rounds and clients were read; runClients() sorts them before
    // taking percentiles. The other members are plain sums, so rates come from pooled totals and a
    // longer round weighs more.
    std::vector<std::int64_t> latencies;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    std::uint64_t delivered = 0;
    int rounds = 0;
};

const char* usage()
{
    return "usage: bench-pipeline [--seconds S] [--rounds N] [--warmup S] [--idle-seconds S]\n"
           "                      [--armbands LIST] [--clients LIST] [--client-threads N] [--quick-ack]\n"
           "                      [--no-bare]\n"
           "  --seconds S         measuring window of each round (default 1.5)\n"
           "  --rounds N          rounds per row, pipeline and anchor alternating (default 4)\n"
           "  --warmup S          streaming before the first round (default 1)\n"
           "  --idle-seconds S    idle CPU and wakeup window, with no armband and with one streaming\n"
           "                      armband (no client either time); 0 skips both (default 10)\n"
           "  --armbands LIST     armband counts, 1 to 8 (default 1,8)\n"
           "  --clients LIST      client counts, 1 to 60 (default 1,10,50)\n"
           "  --client-threads N  I/O threads the clients share, 0 for one each (default 1)\n"
           "  --quick-ack         clients acknowledge every TCP segment at once (TCP_QUICKACK)\n"
           "                      instead of delaying their acknowledgements as clients do\n"
           "  --no-bare           skip the bare websocketpp broadcast (the anchor)\n";
}

// Options that take one number use this too and keep the first value. "1,8" gives 1 and 8; "1,,8"
// throws because of the empty item.
std::vector<int> parseList(const std::string& text, int low, int high)
{
    std::vector<int> values;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        char* end = nullptr;
        const long value = std::strtol(item.c_str(), &end, 10);
        // The empty item needs a test of its own, because strtol() leaves `end` at the terminator
        // for it just as for a fully read number.
        if (item.empty() || *end != '\0' || value < low || value > high)
            throw std::invalid_argument("bad list \"" + text + "\": numbers from " + std::to_string(low) + " to "
                                        + std::to_string(high) + " expected");
        values.push_back(int(value));
    }
    if (values.empty())
        throw std::invalid_argument("empty list");
    return values;
}

double parseSeconds(const std::string& text, double low)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as a negated comparison so that "nan", which strtod() accepts, is refused too. The
    // upper limit of an hour also refuses infinity.
    if (text.empty() || *end != '\0' || !(value >= low) || value > 3600)
        throw std::invalid_argument("bad number of seconds \"" + text + "\"");
    return value;
}

void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Polls every 10 ms on the calling thread. The condition is tested before the clock, so one that
// already holds succeeds without a sleep, and false means the deadline passed with the condition
// still unmet.
bool waitUntil(double seconds, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// CPU time of a process so far, two ways: to the nanosecond (schedstat) and
// in clock ticks (stat).
struct CpuReading {
    // Negative means the reading failed, as in the functions that fill these in.
    double run = -1.0;
    double ticks = -1.0;
};

CpuReading readCpu(pid_t pid)
{
    return CpuReading{processRunSeconds(pid), processCpuSeconds(pid)};
}

// Seconds of CPU per second of wall time; NAN when a reading failed. The
// precise figure when there is one.
double cpuPerSecond(const CpuReading& start, const CpuReading& end, double wall, bool ticks)
{
    const double from = ticks ? start.ticks : start.run;
    const double to = ticks ? end.ticks : end.run;
    if (from < 0 || to < 0 || wall <= 0)
        return NAN;
    // 0.02 s of CPU over a 10 s window gives 0.002, which the report prints as 0.2%.
    return (to - from) / wall;
}

// The link names the running executable whatever the working directory or argv[0], so the anchor
// server is the same program as its caller.
std::string selfPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Does not check that the prefix is there. Callers pass a line that waitForLine() found with this
// same prefix.
std::string afterPrefix(const std::string& line, const std::string& prefix)
{
    return line.substr(prefix.size());
}

// Expects nanoseconds in ascending order and returns milliseconds; an unsorted list would give a
// meaningless figure.
double percentile(const std::vector<std::int64_t>& sorted, double fraction)
{
    if (sorted.empty())
        return NAN;
    // Takes the nearest rank and does not interpolate. Five samples at 0.50 give ceil(2.5) - 1 =
    // 2, the third value; 50 samples at 0.99 give index 49, so the p99 of a short list is its
    // maximum.
    const std::size_t index = std::min(sorted.size() - 1, std::size_t(std::ceil(fraction * double(sorted.size())) - 1));
    return double(sorted[index]) / 1e6;
}

// The connection handle of each armband, by MAC text, from the simulator's
// ARMBAND and (latest) CONNECTED lines.
std::map<std::string, int> connectionByMac(const std::vector<std::string>& lines)
{
    // The two kinds of line share only the simulator's armband index, so each is filed under it
    // first and the two maps are joined afterwards.
    std::map<int, std::string> macByIndex;
    std::map<int, int> slotByIndex;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string word;
        int index = -1;
        // A line whose second word is no number stops the stream here, which does no harm because
        // other kinds of line are ignored below.
        words >> word >> index;
        if (word == "ARMBAND") {
            std::string mac;
            words >> mac;
            macByIndex[index] = mac;
        } else if (word == "CONNECTED") {
            int slot = -1;
            words >> slot;
            // A later line for the same index overwrites the earlier one: "CONNECTED 2 1" followed
            // by "CONNECTED 2 5" leaves 5.
            slotByIndex[index] = slot;
        }
    }
    std::map<std::string, int> result;
    for (const auto& [index, slot] : slotByIndex)
        result[macByIndex[index]] = slot;
    return result;
}

// `count` clients; the first keeps what it receives when `keepFirst`.
void connectClients(ClientGroup& group, const std::string& uri, int count, ClientOptions options, bool keepFirst)
{
    for (int i = 0; i < count; ++i) {
        // `options` is this function's own copy, so it can be changed per client. One client's
        // messages are enough for the replay, and keeping them for each of 50 clients would
        // multiply the memory needed.
        options.keepMessages = keepFirst && i == 0;
        group.connect(uri, options);
    }
}

// One anchor round: the bare broadcast of `messages` to `clientCount` clients.
void runBare(const Settings& settings, const std::string& directory, const std::vector<TimedMessage>& messages,
             int clientCount, BareTotals& totals)
{
    // A window that delivered nothing leaves nothing to replay, and the totals stay as they were.
    if (messages.empty())
        return;
    const std::string script = directory + "/broadcast.txt";
    writeBroadcastScript(script, messages);
    ChildProcess server({selfPath(), "--bare-server", script, "--bare-clients", std::to_string(clientCount)});
    const auto listening = server.waitForLine("LISTENING ", std::chrono::seconds(10));
    if (!listening)
        throw std::runtime_error("the bare broadcast server did not start");
    const std::string uri = "ws://127.0.0.1:" + afterPrefix(*listening, "LISTENING ") + "/";
    ClientGroup group(settings.clientThreads);
    ClientOptions options;
    options.quickAck = settings.quickAck;
    connectClients(group, uri, clientCount, options, false);
    // Refers to the group's own list, which group.close() empties, so the figures have to be taken
    // from the clients before that call.
    const auto& clients = group.clients();
    // The server is told how many clients to expect, so one that cannot connect ends the round
    // here with an exception that runClients() catches.
    if (!waitUntil(10, [&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->isOpen(); });
        }))
        throw std::runtime_error("clients could not connect to the bare broadcast server");
    // The server starts 200 ms after the last connection opened.
    const CpuReading cpuStart = readCpu(server.pid());
    // The broadcast sends each message to each client: 3000 messages to 50 clients make 150000
    // receipts.
    const std::uint64_t expected = std::uint64_t(messages.size()) * std::uint64_t(clientCount);
    const auto received = [&] {
        std::uint64_t total = 0;
        for (const auto& client : clients)
            total += client->messageCount();
        return total;
    };
    // The result is ignored on purpose: a short delivery still gives usable figures and is
    // reported at the end. The limit is the length of the window plus 10 s.
    waitUntil(settings.seconds + 10, [&] { return received() >= expected; });
    // Taken before server.stop(), while the process still has its /proc entries, and before the
    // waits below can add to the interval.
    const CpuReading cpuEnd = readCpu(server.pid());
    const std::uint64_t delivered = received();
    const auto started = server.waitForLine("STARTED ", std::chrono::seconds(1));
    // The file of send times is read only if this line came. Without it the round adds no
    // latencies but can still count for CPU.
    const bool sent = server.waitForLine("SENT ", std::chrono::seconds(5)).has_value();
    std::int64_t lastArrival = 0;
    std::vector<std::vector<std::int64_t>> arrivals;
    for (const auto& client : clients) {
        // The latest arrival over all clients marks the end of the round, so the slowest client
        // sets the wall time.
        lastArrival = std::max(lastArrival, client->lastArrivalNs());
        arrivals.push_back(client->arrivals());
    }
    group.close();
    server.stop();
    if (!started)
        throw std::runtime_error("the bare broadcast server never started sending");

    // Latency of the bare broadcast: from handing message k to websocketpp to
    // its receipt as message k of each client (a connection keeps order).
    if (sent) {
        // One time per line, in sending order, so line k belongs to message k.
        std::vector<std::int64_t> sentNs;
        std::ifstream file(script + ".sent");
        for (std::int64_t ns; file >> ns;)
            sentNs.push_back(ns);
        for (const auto& times : arrivals) {
            // Stops at the shorter list: a client that received 3 of 5 messages adds three
            // latencies, and the missing two are not counted as zero.
            for (std::size_t k = 0; k < times.size() && k < sentNs.size(); ++k)
                totals.latencies.push_back(times[k] - sentNs[k]);
        }
    }
    // From the replay's start to the last arrival.
    const double wall = double(lastArrival - std::strtoll(afterPrefix(*started, "STARTED ").c_str(), nullptr, 10)) / 1e9;
    // CPU, wall time and deliveries are added together or not at all, so that the ratios formed
    // from them cover the same rounds. Latencies gathered above stay in either case.
    if (cpuStart.run >= 0 && cpuEnd.run >= 0 && wall > 0) {
        totals.cpuSeconds += cpuEnd.run - cpuStart.run;
        totals.wallSeconds += wall;
        totals.delivered += delivered;
        ++totals.rounds;
    }
    if (delivered < expected)
        std::fprintf(stderr, "bench-pipeline: the bare broadcast delivered %llu of %llu messages\n",
                     static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(expected));
}

// The host's hand-off stamps ("<ns> <mac> <first sample>") against the
// simulator's writes: the hub's own share of each EMG event's latency, for
// the events handed off inside `windows`.
std::vector<std::int64_t> hubShares(const std::string& handoffPath, const WriteStamps& stamps,
                                    const std::map<std::string, int>& connections,
                                    const std::vector<std::pair<std::int64_t, std::int64_t>>& windows)
{
    std::vector<std::int64_t> shares;
    std::ifstream file(handoffPath);
    long long ns = 0;
    std::string mac;
    unsigned sample = 0;
    while (file >> ns >> mac >> sample) {
        // The end of a window is excluded, so a stamp on the border of two adjoining windows would
        // belong to one of them.
        const bool inside = std::any_of(windows.begin(), windows.end(),
                                        [&](const auto& w) { return ns >= w.first && ns < w.second; });
        // The host names an armband by its MAC text and the simulator's stamps by connection
        // handle; an armband missing from the map cannot be matched and is left out.
        const auto connection = connections.find(mac);
        if (!inside || connection == connections.end())
            continue;
        // Looks back at most 1 s, which is shorter than the 1.28 s after which EMG sample numbers
        // repeat, so an older write with the same number is not taken.
        if (const auto written = stamps.writeBefore(std::uint8_t(connection->second), Receipt::Emg,
                                                    std::uint16_t(sample), ns, 1000000000))
            shares.push_back(ns - *written);
    }
    // percentile() needs ascending order.
    std::sort(shares.begin(), shares.end());
    return shares;
}

// One row: `clientCount` clients of the host, all asking for EMG, measured in
// rounds, each followed by the anchor's replay of what that round delivered.
// The hub's share is worked out by the caller once the host has written its
// hand-off stamps; the windows for it are returned in `windows`.
Result runClients(const Settings& settings, const std::string& directory, const std::string& stampPath,
                  ChildProcess& simulator, ChildProcess& host, const std::string& uri, int armbands,
                  int clientCount, std::vector<std::pair<std::int64_t, std::int64_t>>& windows)
{
    Result result;
    result.armbands = armbands;
    result.clients = clientCount;
    // For 8 armbands and 50 clients, 8 * 250 * 50 = 100000 events a second.
    result.offeredPerSecond = double(armbands * kEventsPerArmbandPerSecond * clientCount);

    ClientGroup group(settings.clientThreads);
    ClientOptions options;
    options.requestEmg = true;
    options.quickAck = settings.quickAck;
    // The first client keeps its messages, which become the anchor's script after each round.
    connectClients(group, uri, clientCount, options, true);
    const auto& clients = group.clients();
    // An open connection is not enough: measuring starts once each client has heard of the
    // armbands, has its EMG requests acknowledged and has received EMG from them. Otherwise the
    // first window would hold the start-up and less than the full rate.
    const bool streaming = waitUntil(30, [&] {
        return std::all_of(clients.begin(), clients.end(), [&](const auto& c) {
            return c->isOpen() && c->connectedArmbands() >= std::size_t(armbands)
                   && c->successfulAcknowledgements() >= std::size_t(armbands)
                   && c->armbandsStreamingEmg() >= std::size_t(armbands);
        });
    });
    if (!streaming) {
        // `ran` stays false and `windows` empty, so the caller skips the hub's share and the pty
        // floor for this row.
        result.failure = "the clients did not all get EMG from every armband";
        return result;
    }
    sleepSeconds(settings.warmupSeconds);

    double cpuSeconds = 0;
    double cpuTickSeconds = 0;
    double wallSeconds = 0;
    std::uint64_t delivered = 0;
    BareTotals bare;
    for (int round = 0; round < settings.rounds; ++round) {
        // Clock and CPU are read in the same order at both ends, so the time the readings take
        // shifts both ends of the window alike.
        const std::int64_t start = monotonicNs();
        const CpuReading cpuStart = readCpu(host.pid());
        sleepSeconds(settings.seconds);
        const std::int64_t end = monotonicNs();
        const CpuReading cpuEnd = readCpu(host.pid());
        // The host goes on streaming while the anchor runs. Keeping the windows lets the latency
        // pass below leave out what arrived in between, when the anchor was competing for the
        // machine.
        windows.emplace_back(start, end);
        wallSeconds += double(end - start) / 1e9;
        cpuSeconds += cpuEnd.run - cpuStart.run;
        cpuTickSeconds += cpuEnd.ticks - cpuStart.ticks;
        // Counted by arrival time, so messages that come in after the window closed do not add to
        // it.
        for (const auto& client : clients)
            delivered += client->messagesBetween(start, end);
        if (settings.bare) {
            // An anchor that fails costs the row this round's comparison only; the pipeline's own
            // figures have already been added.
            try {
                runBare(settings, directory, clients.front()->messagesReceivedBetween(start, end), clientCount, bare);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "bench-pipeline: bare broadcast: %s\n", error.what());
            }
        }
    }
    result.ran = true;
    result.eventsPerSecond = double(delivered) / wallSeconds;
    result.serverCpu = cpuSeconds / wallSeconds;
    result.serverCpuTicks = cpuTickSeconds / wallSeconds;
    // With no delivery the figure stays NAN, which also leaves the ratio NAN. Otherwise 0.03 s of
    // CPU for 15000 events makes 2 us per event.
    if (delivered > 0)
        result.cpuPerEventUs = cpuSeconds / double(delivered) * 1e6;

    // Latency: each event's receipt against the write of its notification.
    sleepSeconds(0.1); // the simulator flushes its stamps after each burst of writes
    WriteStamps stamps;
    // Loading starts 2 s before the first window because an event received at its very start was
    // written earlier. The lookups below go back at most 1 s, so the margin covers them.
    if (!stamps.load(stampPath, windows.front().first - 2000000000, windows.back().second)) {
        result.failure = "cannot read the simulator's write stamps";
        return result;
    }
    // A receipt names its armband by the server's index and a stamp by connection handle. The MAC
    // text links the two: index to MAC through the client's "paired" events, MAC to handle through
    // the simulator's lines.
    const std::map<std::string, int> connections = connectionByMac(simulator.lines());
    // The index is the server's, so the first client's map serves the receipts of the others too.
    const std::map<std::uint32_t, std::string> macs = clients.front()->macByVav();
    // One offset is used for all events of the row, so a step of the wall clock during the row
    // would shift the split between the two legs, but not the total latency.
    const std::int64_t realtimeOffset = realtimeOffsetNs();
    std::vector<std::int64_t> latencies;
    std::vector<std::int64_t> toTransport;
    std::vector<std::int64_t> afterTransport;
    for (const auto& client : clients) {
        for (const auto& [start, end] : windows) {
            for (const Receipt& receipt : client->receiptsBetween(start, end)) {
                const auto mac = macs.find(receipt.vav);
                // An index with no known MAC is treated like an armband with no known connection:
                // the receipt ends up as unmatched.
                const auto connection = mac == macs.end() ? connections.end() : connections.find(mac->second);
                std::optional<std::int64_t> written;
                if (connection != connections.end())
                    written = stamps.writeBefore(std::uint8_t(connection->second), receipt.kind, receipt.seq,
                                                 receipt.ns, 1000000000);
                if (written) {
                    latencies.push_back(receipt.ns - *written);
                    // Brings the event's wall-clock microseconds to monotonic nanoseconds. With an
                    // offset of 4000, an event at 10 us gives 10000 - 4000 = 6000; a write at 5000
                    // and a receipt at 9000 then split the latency of 4000 into 1000 and 3000.
                    const std::int64_t transport = receipt.eventUs * 1000 - realtimeOffset;
                    toTransport.push_back(transport - *written);
                    afterTransport.push_back(receipt.ns - transport);
                } else {
                    // Counted and shown beside the matched events but kept out of the latency
                    // lists, where it would have no meaningful value.
                    ++result.unmatched;
                }
            }
        }
    }
    // Destroys the clients, so their receipts and MAC map have to be read before this.
    group.close();
    std::sort(latencies.begin(), latencies.end());
    result.matched = latencies.size();
    result.p50Ms = percentile(latencies, 0.50);
    result.p99Ms = percentile(latencies, 0.99);
    result.maxMs = latencies.empty() ? NAN : double(latencies.back()) / 1e6;
    // Each leg is sorted by itself, so its percentile may come from another event than the other
    // leg's, and the two need not add up to the total's percentile.
    std::sort(toTransport.begin(), toTransport.end());
    std::sort(afterTransport.begin(), afterTransport.end());
    result.toTransportP50Ms = percentile(toTransport, 0.50);
    result.toTransportP99Ms = percentile(toTransport, 0.99);
    result.afterTransportP50Ms = percentile(afterTransport, 0.50);
    result.afterTransportP99Ms = percentile(afterTransport, 0.99);

    // Stays at zero with --no-bare or when no anchor round gave usable readings; the anchor's
    // figures are then left as NAN.
    if (bare.rounds > 0) {
        std::sort(bare.latencies.begin(), bare.latencies.end());
        result.bareRan = true;
        result.bareRounds = bare.rounds;
        // Divides the totals of all counted rounds instead of averaging the rates of the rounds.
        result.bareEventsPerSecond = double(bare.delivered) / bare.wallSeconds;
        result.bareCpu = bare.cpuSeconds / bare.wallSeconds;
        if (bare.delivered > 0)
            result.bareCpuPerEventUs = bare.cpuSeconds / double(bare.delivered) * 1e6;
        result.bareP50Ms = percentile(bare.latencies, 0.50);
        result.bareP99Ms = percentile(bare.latencies, 0.99);
        result.bareMaxMs = bare.latencies.empty() ? NAN : double(bare.latencies.back()) / 1e6;
        // Comparisons with NAN are false, so a missing figure on either side leaves the ratio NAN.
        // 2.2 us against 2.0 us gives 1.1.
        if (result.cpuPerEventUs > 0 && result.bareCpuPerEventUs > 0)
            result.ratio = result.cpuPerEventUs / result.bareCpuPerEventUs;
    }
    return result;
}

// Returns once the simulator has reported itself ready and hands its port back through `port`. An
// exception on the way destroys the child object, which ends the process.
std::unique_ptr<ChildProcess> startSimulator(int armbands, const std::string& stampPath, std::string& port)
{
    std::vector<std::string> arguments{VAV_DONGLE_SIM_PATH, "--armbands", std::to_string(armbands)};
    // Without a path the simulator is not asked to stamp; the idle runs use this because they
    // measure no latency.
    if (!stampPath.empty()) {
        arguments.push_back("--stamp-writes");
        arguments.push_back(stampPath);
    }
    auto simulator = std::make_unique<ChildProcess>(arguments);
    if (!simulator->waitForLine("READY", std::chrono::seconds(10)))
        throw std::runtime_error("vav-dongle-sim did not start");
    // waitForLine() searches from the start of the output, so the port line may have come before
    // READY.
    const auto portLine = simulator->waitForLine("PORT ", std::chrono::seconds(1));
    if (!portLine)
        throw std::runtime_error("vav-dongle-sim reported no port");
    port = afterPrefix(*portLine, "PORT ");
    return simulator;
}

std::unique_ptr<ChildProcess> startHost(const std::string& dongle, int pair, const std::string& handoffPath,
                                       std::string& listeningPort)
{
    // The clients all live in this process, which the server would admit
    // only 16 sessions of.
    std::vector<std::string> arguments{VAV_SDK_HOST_PATH,       "--port", "0", "--pair", std::to_string(pair),
                                       "--sessions-per-process", "64"};
    if (!handoffPath.empty()) {
        arguments.push_back("--stamp-handoffs");
        arguments.push_back(handoffPath);
    }
    // The host learns the simulator's port through its environment, so the simulator has to be
    // running before this is called.
    auto host = std::make_unique<ChildProcess>(arguments,
                                               std::vector<std::string>{"VAV_CONNECT_DONGLE_PORT=" + dongle});
    const auto listening = host->waitForLine("LISTENING ", std::chrono::seconds(30));
    if (!listening)
        throw std::runtime_error("vav-sdk-host did not start listening");
    listeningPort = afterPrefix(*listening, "LISTENING ");
    return host;
}

// One row on a process tree of its own: a fresh simulator and host, so that
// the armbands' streams start as each connects, at unrelated times, as real
// armbands' do. (Restarted together by one set of clients they would tick in
// step, which batches the server's writes and flatters its figures.)
Result runScenario(const Settings& settings, const std::string& directory, int armbands, int clientCount)
{
    // Rows share these file names. That works because rows run one after another, each with its
    // own processes.
    const std::string stampPath = directory + "/stamps.txt";
    const std::string handoffPath = directory + "/handoffs.txt";
    std::string dongle;
    // Declared before the host, so if a later step throws, the host is destroyed first and does
    // not lose its dongle while still running.
    auto simulator = startSimulator(armbands, stampPath, dongle);
    std::string port;
    auto host = startHost(dongle, armbands, handoffPath, port);
    const std::string uri = "ws://127.0.0.1:" + port + "/vav/3?appid=" + kAppId;
    std::fprintf(stderr, "bench-pipeline: %d armband(s), %d client(s) ...\n", armbands, clientCount);
    // Filled by runClients() and used again after the host has stopped, to pick the hand-offs that
    // fall inside the measured time.
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    Result result =
        runClients(settings, directory, stampPath, *simulator, *host, uri, armbands, clientCount, windows);
    if (!result.failure.empty())
        std::fprintf(stderr, "bench-pipeline: %s\n", result.failure.c_str());
    // The host writes its hand-off stamps as it stops.
    host->stop();
    if (result.ran && !windows.empty()) {
        // A second load of the same file, because the one in runClients() was local to it. The
        // range is the same, so both matchings see the same writes.
        WriteStamps stamps;
        if (stamps.load(stampPath, windows.front().first - 2000000000, windows.back().second)) {
            // The simulator's lines stay in its ChildProcess object, so the connection map can be
            // built again here.
            const std::vector<std::int64_t> shares =
                hubShares(handoffPath, stamps, connectionByMac(simulator->lines()), windows);
            result.hubShareSamples = shares.size();
            result.hubShareP50Ms = percentile(shares, 0.50);
            result.hubShareP99Ms = percentile(shares, 0.99);
        }
    }
    simulator->stop();
    // Measured for rows with one client, after host and simulator have stopped, so that they take
    // no CPU from it. The floor has no clients in it, so further client counts would repeat the
    // same measurement.
    if (result.ran && clientCount == 1) {
        std::vector<PtyStream> streams;
        // Every armband brings a motion and an EMG stream: 8 armbands make 16 streams and 8 * (50
        // + 100) = 1200 packets a second.
        for (int i = 0; i < armbands; ++i) {
            const auto armband = armbandStreams(true);
            streams.insert(streams.end(), armband.begin(), armband.end());
        }
        // The floor runs as long as the row's rounds together, but at least 5 s; the defaults give
        // 4 * 1.5 = 6 s.
        result.floor = measurePtyFloor(streams, false, std::max(5.0, settings.seconds * settings.rounds));
    }
    return result;
}

// The host with no client: with no armband, or with one paired armband
// streaming as the host leaves it with nobody asking for more (motion data
// at 50 Hz).
struct Idle {
    bool ran = false;
    double cpu = NAN;
    double cpuTicks = NAN;
    double wakeupsPerSecond = NAN;
    double preemptionsPerSecond = NAN;
    std::string mode; // the simulator's MODE line for the streaming armband
    // Streaming: reading the same notifications from a pty alone.
    PtyFloor floor;
};

// Turns wakeups a second into wakeups per notification: 65 / 50 = 1.3.
constexpr double kMotionNotificationsPerSecond = 50;

Idle measureIdle(const Settings& settings, bool streaming)
{
    std::fprintf(stderr, "bench-pipeline: idle, %s ...\n", streaming ? "one armband streaming" : "no armband");
    std::string dongle;
    // The simulator has one armband in both cases; what differs is how many the host is told to
    // pair.
    auto simulator = startSimulator(1, "", dongle);
    std::string port;
    auto host = startHost(dongle, streaming ? 1 : 0, "", port);
    Idle idle;
    if (streaming) {
        // The simulator's MODE line is taken as the sign that the armband is connected; without it
        // the run would measure an idle host under the streaming label.
        const auto mode = simulator->waitForLine("MODE ", std::chrono::seconds(30));
        if (!mode)
            throw std::runtime_error("the armband never connected for the idle run");
        idle.mode = *mode;
    }
    sleepSeconds(1.0); // past the start-up work
    const std::int64_t start = monotonicNs();
    const CpuReading cpuStart = readCpu(host->pid());
    const ContextSwitches switchesStart = processSwitches(host->pid());
    sleepSeconds(settings.idleSeconds);
    const CpuReading cpuEnd = readCpu(host->pid());
    const ContextSwitches switchesEnd = processSwitches(host->pid());
    // Taken after the closing readings, so the wall time also covers the moment they needed.
    const double wall = double(monotonicNs() - start) / 1e9;
    host->stop();
    simulator->stop();
    if (streaming)
        idle.floor = measurePtyFloor(armbandStreams(false), false, settings.idleSeconds);
    // Says that the measurement went through, not that each reading worked; a reading that failed
    // shows as NAN in its own figure.
    idle.ran = true;
    idle.cpu = cpuPerSecond(cpuStart, cpuEnd, wall, false);
    idle.cpuTicks = cpuPerSecond(cpuStart, cpuEnd, wall, true);
    // Checking the voluntary count is enough, because processSwitches() fills in both counts or
    // neither.
    if (switchesStart.voluntary >= 0 && switchesEnd.voluntary >= 0) {
        idle.wakeupsPerSecond = (switchesEnd.voluntary - switchesStart.voluntary) / wall;
        idle.preemptionsPerSecond = (switchesEnd.involuntary - switchesStart.involuntary) / wall;
    }
    return idle;
}

// `format` must take exactly one double. Text beyond 31 characters is cut off, not written past
// the buffer.
std::string figure(double value, const char* format)
{
    if (std::isnan(value))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The floor's fields start at zero, not NAN, so a floor that did not run has to be told by its
// flag. Callers may divide by its zero packet rate first, since the value is then ignored.
std::string floorFigure(double value, const PtyFloor& floor, const char* format)
{
    return floor.ran ? figure(value, format) : "-";
}

const char* verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " " + five;
}

// Skips rows that failed, so null stands both for a row that was not asked for and for one without
// figures. The pointer refers into `results` and holds while that vector is unchanged.
const Result* findResult(const std::vector<Result>& results, int armbands, int clients)
{
    for (const Result& r : results) {
        if (r.ran && r.armbands == armbands && r.clients == clients)
            return &r;
    }
    return nullptr;
}

// The figures the hub's performance work is judged by, one line each.
void reportTable(const std::vector<Result>& results, const Idle& streaming)
{
    // Picks fixed combinations out of the results. A run with other armband or client counts
    // prints "not run" for them, which is no error.
    std::printf("\nTable (figure: this run | target)\n");
    if (streaming.ran)
        std::printf("  1 armband streaming motion data at 50 Hz, no client: CPU %.3f%% / %s wakeups/s "
                    "(%s per notification; %s preemptions/s) | %.1f%% / %.1f per notification\n"
                    "    floor here, the same notifications read from a pty alone: CPU %s%% / %s per notification\n",
                    streaming.cpu * 100, figure(streaming.wakeupsPerSecond, "%.0f").c_str(),
                    figure(streaming.wakeupsPerSecond / kMotionNotificationsPerSecond, "%.2f").c_str(),
                    figure(streaming.preemptionsPerSecond, "%.0f").c_str(), kStreamingIdleCpuPercent,
                    kStreamingIdleWakeupsPerNotification, floorFigure(streaming.floor.cpu * 100, streaming.floor, "%.3f").c_str(),
                    floorFigure(streaming.floor.wakeupsPerSecond / streaming.floor.packetsPerSecond, streaming.floor,
                                "%.2f").c_str());
    else
        std::printf("  1 armband streaming, no client: not run\n");
    // The floor and the anchor are printed side by side because the host does both jobs: it reads
    // the notifications and broadcasts the events.
    if (const Result* r = findResult(results, 8, 1))
        std::printf("  8 armbands at full rate, 1 client asking for EMG: CPU %.2f%% | %.0f%%\n"
                    "    floor here: the notifications read from a pty alone %s%% + the bare broadcast %s%%\n",
                    r->serverCpu * 100, kStreamingCpuPercent, floorFigure(r->floor.cpu * 100, r->floor, "%.2f").c_str(),
                    figure(r->bareCpu * 100, "%.2f").c_str());
    else
        std::printf("  8 x 1: not run\n");
    if (const Result* r = findResult(results, 8, 50)) {
        std::printf("  8 x 50: CPU per event against the bare broadcast: %sx | %.2fx\n", figure(r->ratio, "%.2f").c_str(),
                    kCpuPerEventRatio);
        std::printf("  8 x 50: hub's own share (simulator write to server hand-off), p99: %s ms | %.1f ms\n",
                    figure(r->hubShareP99Ms, "%.3f").c_str(), kHubSharePerRowP99Ms);
        // If either p99 is NAN the difference is too, and it prints as "-".
        std::printf("  8 x 50: client p99 minus the bare broadcast's p99: %s ms | +%.1f ms\n",
                    figure(r->p99Ms - r->bareP99Ms, "%+.3f").c_str(), kP99OverAnchorMs);
    } else {
        std::printf("  8 x 50: not run\n");
    }
    std::printf("  presenter, double tap to key: see bench-presenter\n");
}

// Prints from the finished results and measures nothing except the second load average, so it has
// to run right after the last row for that figure to describe the run.
void report(const Settings& settings, const std::vector<Result>& results, const Idle& idle,
            const Idle& streaming, const std::string& loadBefore)
{
    std::printf("\nbench-pipeline: vav-dongle-sim -> vav-sdk-host (hub + SDK server) -> WebSocket clients\n");
    const std::string threads = settings.clientThreads == 0
                                    ? std::string("a thread each")
                                    : std::to_string(settings.clientThreads) + " shared I/O thread(s)";
    std::printf("Each armband streams EMG at 200 Hz and IMU at 50 Hz; every client asks for EMG from every armband.\n"
                "Each row has a fresh simulator and host. Clients: %s, %s.\n",
                threads.c_str(),
                settings.quickAck ? "acknowledging every segment at once (--quick-ack)"
                                  : "the kernel's delayed TCP acknowledgements, as ordinary clients");
    std::printf("%d rounds of %.1f s per row after %.1f s of streaming; after each pipeline round the anchor\n"
                "replays what that round delivered. Latency: from just before the simulator's write() of the\n"
                "notification to the client's receipt of the event (CLOCK_MONOTONIC; every event of every\n"
                "client); the anchor's from handing the frame to websocketpp. CPU: of the host or anchor process,\n"
                "run time of its threads (/proc/<pid>/task/*/schedstat); per event = CPU time / events delivered.\n"
                "Hub share: the simulator's write to the hand-off of the EMG event to the server, in the host.\n",
                settings.rounds, settings.seconds, settings.warmupSeconds);
    // The load before comes from the caller, taken ahead of the first measurement; the load after
    // is read here.
    std::printf("Load average (1 and 5 min) before: %s, after: %s, on %ld CPUs: other work on the machine\n"
                "shows in the latency and CPU figures.\n\n",
                loadBefore.c_str(), loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));

    std::printf("%4s %4s | %8s | %7s %7s %7s | %7s %7s %7s | %6s %8s %8s %6s | %7s %7s\n", "arm", "cli",
                "events/s", "p50 ms", "p99 ms", "max ms", "a.p50", "a.p99", "a.max", "CPU%", "us/event",
                "a.us/ev", "ratio", "hub p50", "hub p99");
    for (const Result& r : results) {
        // A failed row keeps its place in the table with its reason, so the rows still line up
        // with the counts asked for.
        if (!r.ran) {
            std::printf("%4d %4d | failed: %s\n", r.armbands, r.clients, r.failure.c_str());
            continue;
        }
        std::printf("%4d %4d | %8s | %7s %7s %7s | %7s %7s %7s | %6s %8s %8s %6s | %7s %7s\n", r.armbands,
                    r.clients, figure(r.eventsPerSecond, "%.0f").c_str(), figure(r.p50Ms, "%.3f").c_str(),
                    figure(r.p99Ms, "%.3f").c_str(), figure(r.maxMs, "%.3f").c_str(),
                    figure(r.bareP50Ms, "%.3f").c_str(), figure(r.bareP99Ms, "%.3f").c_str(),
                    figure(r.bareMaxMs, "%.3f").c_str(), figure(r.serverCpu * 100, "%.2f").c_str(),
                    figure(r.cpuPerEventUs, "%.2f").c_str(), figure(r.bareCpuPerEventUs, "%.2f").c_str(),
                    figure(r.ratio, "%.2f").c_str(), figure(r.hubShareP50Ms, "%.3f").c_str(),
                    figure(r.hubShareP99Ms, "%.3f").c_str());
    }
    std::printf("(a.: the anchor in the same rounds; ratio: CPU per event, pipeline / anchor; hub: ms)\n");
    std::printf("\n%4s %4s | %10s %10s | %19s %19s | %19s %19s\n", "arm", "cli", "matched", "hub samples",
                "write>transport p50", "p99", "transport>client p50", "p99");
    for (const Result& r : results) {
        if (!r.ran)
            continue;
        // With 1200 matched and 3 unmatched this gives "1200+3?"; with none unmatched, just
        // "1200".
        const std::string matched =
            std::to_string(r.matched) + (r.unmatched ? "+" + std::to_string(r.unmatched) + "?" : "");
        std::printf("%4d %4d | %10s %10zu | %19s %19s | %19s %19s\n", r.armbands, r.clients, matched.c_str(),
                    r.hubShareSamples, figure(r.toTransportP50Ms, "%.3f").c_str(),
                    figure(r.toTransportP99Ms, "%.3f").c_str(), figure(r.afterTransportP50Ms, "%.3f").c_str(),
                    figure(r.afterTransportP99Ms, "%.3f").c_str());
    }
    std::printf("(matched: events whose write was found, +N? those whose write was not; the split is at the\n"
                " event's timestamp, taken as the transport decodes the notification, good to a few us)\n");
    if (idle.ran)
        std::printf("\nIdle host, dongle open, no armband, no client, %.1f s: %.3f%% of a core (stat: %.2f%%), "
                    "%s wakeups/s, %s preemptions/s\n",
                    settings.idleSeconds, idle.cpu * 100, idle.cpuTicks * 100,
                    figure(idle.wakeupsPerSecond, "%.1f").c_str(), figure(idle.preemptionsPerSecond, "%.1f").c_str());
    if (streaming.ran)
        std::printf("Host with one paired armband streaming, no client, %.1f s (%s): %.3f%% of a core (stat: "
                    "%.2f%%), %s wakeups/s, %s preemptions/s\n",
                    settings.idleSeconds, streaming.mode.c_str(), streaming.cpu * 100, streaming.cpuTicks * 100,
                    figure(streaming.wakeupsPerSecond, "%.1f").c_str(),
                    figure(streaming.preemptionsPerSecond, "%.1f").c_str());

    std::printf("\nTargets\n");
    if (idle.ran) {
        std::printf("  idle CPU: %.3f%% of a core (under %.1f%%): %s\n", idle.cpu * 100, kIdleCpuPercent,
                    verdict(idle.cpu * 100 < kIdleCpuPercent));
        std::printf("  idle wakeups: %s/s (at most %.0f/s): %s\n", figure(idle.wakeupsPerSecond, "%.1f").c_str(),
                    kIdleWakeupsPerSecond, verdict(idle.wakeupsPerSecond <= kIdleWakeupsPerSecond));
    } else {
        std::printf("  idle CPU and wakeups: not run\n");
    }
    for (const Result& r : results) {
        if (!r.ran) {
            std::printf("  %d x %d: not run\n", r.armbands, r.clients);
            continue;
        }
        // A pipeline p99 of 1.8 ms against 1.5 ms for the anchor gives +0.300, within the 0.5
        // allowed. Without an anchor the result is NAN, and the line says so instead of giving a
        // verdict.
        const double overAnchor = r.p99Ms - r.bareP99Ms;
        std::printf("  %d x %d: p99 %s ms over the anchor's (at most %.1f): %s; hub share p99 %s ms (under %.1f): %s\n",
                    r.armbands, r.clients, figure(overAnchor, "%+.3f").c_str(), kP99OverAnchorMs,
                    std::isnan(overAnchor) ? "no anchor" : verdict(overAnchor <= kP99OverAnchorMs),
                    figure(r.hubShareP99Ms, "%.3f").c_str(), kHubShareP99Ms,
                    std::isnan(r.hubShareP99Ms) ? "no samples" : verdict(r.hubShareP99Ms < kHubShareP99Ms));
        // These two targets are set for one size of row each, so rows of other sizes get no line
        // for them.
        if (r.armbands == 8 && r.clients == 1)
            std::printf("  %d x %d: host CPU %.2f%% of a core (under %.0f%%): %s\n", r.armbands, r.clients,
                        r.serverCpu * 100, kStreamingCpuPercent, verdict(r.serverCpu * 100 < kStreamingCpuPercent));
        if (r.armbands == 8 && r.clients == 50)
            std::printf("  %d x %d: CPU per event %s x the anchor's (at most %.2f): %s\n", r.armbands, r.clients,
                        figure(r.ratio, "%.2f").c_str(), kCpuPerEventRatio,
                        std::isnan(r.ratio) ? "no anchor" : verdict(r.ratio <= kCpuPerEventRatio));
    }
    reportTable(results, streaming);
    std::fflush(stdout);
}

// Returns 0 when every row ran and 1 when one failed or an exception ended the run. A missed
// target appears in the report but does not change the status.
int runBenchmark(const Settings& settings)
{
    // A writable array because mkdtemp() replaces the X characters in place with the name it
    // created.
    char pattern[] = "/tmp/bench-pipeline.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("bench-pipeline: mkdtemp");
        return 1;
    }
    const std::string directory = pattern;
    int status = 0;
    try {
        const std::string loadBefore = loadAverage();
        // An idle window of zero leaves default objects whose `ran` is false, and the report then
        // marks those figures as not run.
        const Idle idle = settings.idleSeconds > 0 ? measureIdle(settings, false) : Idle{};
        const Idle streaming = settings.idleSeconds > 0 ? measureIdle(settings, true) : Idle{};
        std::vector<Result> results;
        for (int armbands : settings.armbands) {
            // A failure that runClients() records costs one row. An exception, such as a host that
            // does not start, leaves both loops, and no report is printed for the rows already
            // measured.
            for (int clientCount : settings.clients)
                results.push_back(runScenario(settings, directory, armbands, clientCount));
        }
        report(settings, results, idle, streaming, loadBefore);
        for (const Result& r : results) {
            if (!r.ran)
                status = 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-pipeline: %s\n", error.what());
        status = 1;
    }
    // Reached after success and after an exception alike. The error code form keeps a failed
    // removal from throwing or changing the status.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return status;
}

} // namespace
} // namespace vavbench

// Parses the options and then plays one of two parts: the benchmark itself, or the anchor's server
// process that runBare() starts from this same executable. Bad options end it with status 2, apart
// from the 1 of a failed run.
int main(int argc, char** argv)
{
    using namespace vavbench;
    Settings settings;
    std::string bareScript;
    int bareClients = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            // Moves `i` on to the argument it returns, so the loop does not take an option's value
            // for an option. It is called only in branches whose option needs a value.
            const auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(option + " needs a value");
                return argv[++i];
            };
            if (option == "--seconds")
                settings.seconds = parseSeconds(value(), 0.5);
            else if (option == "--rounds")
                settings.rounds = parseList(value(), 1, 100).front();
            else if (option == "--warmup")
                settings.warmupSeconds = parseSeconds(value(), 0);
            else if (option == "--idle-seconds")
                settings.idleSeconds = parseSeconds(value(), 0);
            else if (option == "--armbands")
                settings.armbands = parseList(value(), 1, 8);
            else if (option == "--clients")
                settings.clients = parseList(value(), 1, 60);
            else if (option == "--client-threads")
                settings.clientThreads = parseList(value(), 0, 64).front();
            else if (option == "--quick-ack")
                settings.quickAck = true;
            else if (option == "--no-bare")
                settings.bare = false;
            else if (option == "--bare-server") // internal: the reference server process
                bareScript = value();
            else if (option == "--bare-clients")
                bareClients = parseList(value(), 1, 1000).front();
            else if (option == "--help" || option == "-h") {
                // Leaves at once, so options after --help are not looked at.
                std::fputs(usage(), stdout);
                return 0;
            } else
                throw std::invalid_argument("unknown option \"" + option + "\"");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-pipeline: %s\n%s", error.what(), usage());
        return 2;
    }
    // An empty script name means the benchmark was asked for. The server needs at least one client
    // to serve, so a missing --bare-clients, which leaves 0, counts as 1.
    if (!bareScript.empty())
        return runBareBroadcast(bareScript, std::max(1, bareClients));
    return runBenchmark(settings);
}

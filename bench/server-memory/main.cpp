// bench-server-memory: what hostile or careless local clients cost the SDK
// server in memory. Each scenario runs on a process tree of its own:
// vav-dongle-sim with 8 armbands, vav-sdk-host paired with all of them, and
// one client that reads everything. The figures are the host's resident size
// (VmRSS from /proc) before, at the peak of, and after the scenario:
//   - 60 clients that ask for EMG from every armband and never read;
//   - one client sending pings as fast as it can and never reading;
//   - 10 000 connect/close cycles.
// usage: bench-server-memory [--pings N] [--cycles N] [--stall-seconds S]

#include "bench/pipeline/ChildProcess.h"
#include "tests/hub/server/RawWebSocketClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using servertest::RawWebSocketClient;
using vavbench::ChildProcess;

namespace {

constexpr int kArmbands = 8;
constexpr double kTargetMiB = 150.0;
// What "flat across churn" allows: allocator noise, not a leak per cycle.
constexpr double kChurnGrowthMiB = 8.0;

struct Settings {
    int pings = 1000000;
    int cycles = 10000;
    // Long enough for the kernel's socket buffers (up to 4 MiB each) to fill,
    // and then the server's backlog of every stalled client.
    int stallSeconds = 30;
};

double residentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

std::string afterPrefix(const std::string& line, const std::string& prefix)
{
    return line.substr(prefix.size());
}

// The simulator, the host paired with every armband, and a reading client
// that has seen every armband connect.
struct Tree {
    std::unique_ptr<ChildProcess> simulator;
    std::unique_ptr<ChildProcess> host;
    std::uint16_t port = 0;
    std::unique_ptr<RawWebSocketClient> reader;

    Tree()
    {
        simulator = std::make_unique<ChildProcess>(
            std::vector<std::string>{VAV_DONGLE_SIM_PATH, "--armbands", std::to_string(kArmbands)});
        if (!simulator->waitForLine("READY", std::chrono::seconds(10)))
            throw std::runtime_error("vav-dongle-sim did not start");
        const auto dongle = simulator->waitForLine("PORT ", std::chrono::seconds(1));
        if (!dongle)
            throw std::runtime_error("vav-dongle-sim reported no port");
        host = std::make_unique<ChildProcess>(
            std::vector<std::string>{VAV_SDK_HOST_PATH, "--port", "0", "--pair", std::to_string(kArmbands)},
            std::vector<std::string>{"VAV_CONNECT_DONGLE_PORT=" + afterPrefix(*dongle, "PORT ")});
        const auto listening = host->waitForLine("LISTENING ", std::chrono::seconds(30));
        if (!listening)
            throw std::runtime_error("vav-sdk-host did not start listening");
        port = static_cast<std::uint16_t>(std::stoi(afterPrefix(*listening, "LISTENING ")));
        reader = std::make_unique<RawWebSocketClient>(port);
        if (reader->upgrade() != 101)
            throw std::runtime_error("the reading client was refused");
        int connected = 0;
        while (connected < kArmbands) {
            const auto text = reader->readText(std::chrono::seconds(30));
            if (!text)
                throw std::runtime_error("the armbands did not all connect");
            if (text->find("\"type\":\"connected\"") != std::string::npos)
                ++connected;
        }
    }

    // Reads what the reader has been sent for `duration`; false when its
    // stream ended (it was closed).
    bool readFor(std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return true;
            const auto frame = reader->readFrame(left);
            if (frame && frame->opcode == 1 && frame->payload.find("\"type\":\"emg\"") != std::string::npos)
                ++emgRead;
            if (frame && frame->opcode == 8) {
                std::fprintf(stderr, "bench-server-memory: the reader was closed with %d\n", frame->closeCode());
                return false;
            }
        }
    }

    void wantEmg(RawWebSocketClient& client)
    {
        for (int vav = 0; vav < kArmbands; ++vav)
            client.sendText(R"(["command",{"command":"set_stream_emg","vav":)" + std::to_string(vav) +
                            R"(,"type":"enabled"}])");
    }

    pid_t pid() const { return host->pid(); }
    std::uint64_t emgRead = 0;
};

void row(const char* what, double before, double peak, double after, const char* verdict)
{
    std::printf("  %-34s %8.1f %8.1f %8.1f   %s\n", what, before, peak, after, verdict);
}

void stalledClients(const Settings& settings)
{
    Tree tree;
    const double before = residentMiB(tree.pid());
    std::vector<std::unique_ptr<RawWebSocketClient>> stalled;
    for (int i = 0; i < 60; ++i) {
        auto client = std::make_unique<RawWebSocketClient>(tree.port, 4096);
        if (client->upgrade() != 101)
            throw std::runtime_error("a stalled client was refused");
        tree.wantEmg(*client);
        stalled.push_back(std::move(client));
    }
    // The reader takes the same streams, and keeps up with them.
    tree.wantEmg(*tree.reader);
    double peak = before;
    bool served = true;
    for (int s = 0; s < settings.stallSeconds * 4; ++s) {
        served = tree.readFor(std::chrono::milliseconds(250)) && served;
        peak = std::max(peak, residentMiB(tree.pid()));
    }
    stalled.clear();
    served = tree.readFor(std::chrono::seconds(1)) && served;
    const double after = residentMiB(tree.pid());
    std::printf("  (the reader got %.0f EMG events a second meanwhile; each stalled client was sent the same)\n",
                double(tree.emgRead) / (settings.stallSeconds + 1));
    row("60 stalled clients (EMG x 8)", before, peak, after,
        !served ? "FAIL (reader closed)" : peak < kTargetMiB ? "ok (< 150 MiB)" : "FAIL (>= 150 MiB)");
}

void pingFlood(const Settings& settings)
{
    Tree tree;
    const double before = residentMiB(tree.pid());
    RawWebSocketClient flooder(tree.port, 4096);
    if (flooder.upgrade() != 101)
        throw std::runtime_error("the flooder was refused");
    double peak = before;
    bool flooding = true;
    std::thread sampler([&] {
        while (flooding) {
            peak = std::max(peak, residentMiB(tree.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::string payload(125, 'p');
    const auto started = std::chrono::steady_clock::now();
    int sent = 0;
    while (sent < settings.pings && flooder.sendFrame(9, payload))
        ++sent;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    flooding = false;
    sampler.join();
    const bool closed = flooder.waitForEnd(std::chrono::seconds(15));
    flooder.close();
    const bool served = tree.readFor(std::chrono::seconds(1));
    const double after = residentMiB(tree.pid());
    std::printf("  (%d pings of 125 bytes sent in %.1f s; the server closed the flooder: %s)\n", sent, seconds,
                closed ? "yes" : "no");
    row("ping flood", before, peak, after,
        !served ? "FAIL (reader closed)"
        : !closed ? "FAIL (flooder never closed)"
        : peak < kTargetMiB ? "ok (< 150 MiB)"
                            : "FAIL (>= 150 MiB)");
}

void churn(const Settings& settings)
{
    Tree tree;
    const double before = residentMiB(tree.pid());
    double peak = before;
    double quarter = before;
    for (int i = 0; i < settings.cycles; ++i) {
        RawWebSocketClient client(tree.port);
        if (client.upgrade() != 101) {
            // The cap counts sockets until the server has seen them go.
            tree.readFor(std::chrono::milliseconds(50));
            continue;
        }
        client.sendFrame(8, std::string("\x03\xe8", 2));
        client.waitForEnd(std::chrono::seconds(5));
        if (i % 500 == 0) {
            peak = std::max(peak, residentMiB(tree.pid()));
            tree.readFor(std::chrono::milliseconds(1));
        }
        if (i == settings.cycles / 4)
            quarter = residentMiB(tree.pid());
    }
    const bool served = tree.readFor(std::chrono::seconds(1));
    const double after = residentMiB(tree.pid());
    std::printf("  (resident after a quarter of the cycles: %.1f MiB)\n", quarter);
    row((std::to_string(settings.cycles) + " connect/close cycles").c_str(), before, peak, after,
        !served                               ? "FAIL (reader closed)"
        : after - quarter < kChurnGrowthMiB ? "ok (flat)"
                                              : "FAIL (grows with churn)");
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::printf("usage: bench-server-memory [--pings N] [--cycles N] [--stall-seconds S]\n");
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "bench-server-memory: %s needs a value\n", option.c_str());
            return 2;
        }
        const int value = std::atoi(argv[++i]);
        if (option == "--pings")
            settings.pings = value;
        else if (option == "--cycles")
            settings.cycles = value;
        else if (option == "--stall-seconds")
            settings.stallSeconds = value;
        else {
            std::fprintf(stderr, "bench-server-memory: unknown argument: %s\n", option.c_str());
            return 2;
        }
    }
    std::printf("\nbench-server-memory: resident size of vav-sdk-host (MiB), %d simulated armbands streaming,\n"
                "one client reading all along; target under %.0f MiB, flat across churn\n\n",
                kArmbands, kTargetMiB);
    std::printf("  %-34s %8s %8s %8s   %s\n", "scenario", "before", "peak", "after", "verdict");
    try {
        stalledClients(settings);
        pingFlood(settings);
        churn(settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-server-memory: %s\n", e.what());
        return 1;
    }
    return 0;
}

// vav-sdk-host: the armband hub and the SDK WebSocket server without the
// desktop application. Options: see usage(); standard input takes "reset"
// and "quit".

#include "common/ConcurrentQueue.h"
#include "common/TextForms.h"
#include "hub/server/LibraryError.h"
#include "hub/server/Server.h"
#include "hub/server/ServerObject.h"
#include "hub/vav/DeviceListener.h"
#include "hub/vav/Hub.h"
#include "hub/vav/Vav.h"
#include "hub/zizidu.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::uint32_t port = 10138; // 0: a free port the system picks
    std::uint32_t pairCount = 1;
    std::uint32_t sessionsPerProcess = zizidu_server::Endpoint::kMaxSessionsPerPeer;
    std::string handoffStamps;
    bool help = false;
};

void usage(std::ostream& out)
{
    out << "usage: vav-sdk-host [--port N] [--pair N] [--stamp-handoffs FILE] [--sessions-per-process N]\n"
           "  --port N                 listen on 127.0.0.1:N (default 10138; 0 picks a free port)\n"
           "  --pair N                 pair with any N nearby armbands at start (default 1; 0 pairs none)\n"
           "  --stamp-handoffs FILE    for benchmarks: on exit, write when each EMG event reached the\n"
           "                           server (\"<CLOCK_MONOTONIC ns> <mac> <first sample>\" lines; the last\n"
           "                           262144 events only)\n"
           "  --sessions-per-process N for benchmarks: admit up to N clients (1 to 64) from one process\n"
           "                           (default 16)\n"
           "  --help                   print this and exit\n";
}

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Notes, on the thread that dispatches the hub's events, the moment each EMG
// event is handed to the server (it listens right after this one), and writes the notes out at the
// end: a benchmark measures the hub's own share of the latency with them.
// Kept in memory so that stamping costs no system call per event, in a ring
// of the last kKept, so that a long run does not grow the host.
class HandoffStamps : public vav::DeviceListener {
public:
    // Nearly three minutes of eight armbands' EMG at 200 Hz.
    static constexpr std::size_t kKept = std::size_t{1} << 18;

    void onEmgData(vav::Vav* vav, std::uint64_t, const std::int8_t* emg) override
    {
        const Stamp stamp{monotonicNs(), zizidu_vav_get_mac_address(vav->handle()),
                          static_cast<std::uint8_t>(emg[0])};
        if (stamps_.size() < kKept)
            stamps_.push_back(stamp);
        else
            stamps_[next_] = stamp;
        next_ = (next_ + 1) % kKept;
    }

    // Call once the hub no longer runs.
    bool write(const std::string& path) const
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (!file)
            return false;
        // Oldest first: once the ring is full, the oldest is the next to go.
        const std::size_t first = stamps_.size() < kKept ? 0 : next_;
        for (std::size_t i = 0; i < stamps_.size(); ++i) {
            const Stamp& stamp = stamps_[(first + i) % stamps_.size()];
            std::fprintf(file, "%lld %s %u\n", static_cast<long long>(stamp.ns),
                         formatMacAddress(stamp.mac, "-").c_str(), unsigned(stamp.sample));
        }
        return std::fclose(file) == 0;
    }

private:
    struct Stamp {
        std::int64_t ns;
        std::uint64_t mac;
        std::uint8_t sample;
    };
    std::vector<Stamp> stamps_;
    std::size_t next_ = 0;
};

bool parseNumber(const char* text, std::uint32_t max, std::uint32_t& out)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > max)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--stamp-handoffs" && i + 1 < argc) {
            options.handoffStamps = argv[++i];
        } else if ((option == "--port" || option == "--pair" || option == "--sessions-per-process")
                   && i + 1 < argc) {
            const bool ok = option == "--port"   ? parseNumber(argv[++i], 65535, options.port)
                            : option == "--pair" ? parseNumber(argv[++i], 255, options.pairCount)
                                                 : parseNumber(argv[++i], zizidu_server::Endpoint::kMaxConnections,
                                                               options.sessionsPerProcess)
                                                       && options.sessionsPerProcess > 0;
            if (!ok) {
                std::cerr << "vav-sdk-host: bad value for " << option << ": " << argv[i] << "\n";
                return false;
            }
        } else {
            std::cerr << "vav-sdk-host: unknown argument: " << option << "\n";
            return false;
        }
    }
    return true;
}

// What a client's EMG wish asks of the armband: EMG samples at 200 Hz while
// anyone wants them, none otherwise (the desktop application's mode
// arbitration does the same for SDK clients).
void applyEmgWish(zizidu_server_t server, zizidu_vav_t vav)
{
    if (zizidu_server_is_emg_requested(server, vav))
        zizidu_set_emg_mode_ex(vav, 2, 200, nullptr);
    else
        zizidu_set_emg_mode(vav, 0, nullptr);
}

// EMG wishes on their way from the server to the thread that applies them;
// an empty record stops that thread.
using WishQueue = ConcurrentQueue<std::optional<zizidu_vav_t>>;

// Applies the queued EMG wishes on a thread of its own, which sleeps until a
// wish or stop() arrives: an idle host has no reason to wake it.
class WishApplier {
public:
    WishApplier(WishQueue& queue, zizidu_server_t server)
        : queue_(queue)
        , server_(server)
    {
    }
    ~WishApplier() { stop(); }

    WishApplier(const WishApplier&) = delete;
    WishApplier& operator=(const WishApplier&) = delete;

    void start()
    {
        if (thread_.joinable())
            return;
        thread_ = std::thread([this] {
            queue_.run(0, [this](const std::optional<zizidu_vav_t>& wish) {
                if (!wish)
                    return false;
                applyEmgWish(server_, *wish);
                return true;
            });
        });
    }

    // Wishes queued before the call are applied first; later ones stay
    // queued, unapplied.
    void stop()
    {
        if (!thread_.joinable())
            return;
        queue_.push(std::nullopt);
        thread_.join();
    }

private:
    WishQueue& queue_;
    const zizidu_server_t server_;
    std::thread thread_;
};

// The hub delivers the data streams only while a client may take them: the
// server sends IMU and EMG data and nothing of the feature vectors or motion
// events, and without clients nothing at all. A stream that is not delivered
// is dropped as the transport reads it, so an idle host does no more per
// notification than read it. The events that carry state always come, so
// the server's replay to a new client stays right.
struct StreamGate {
    zizidu_hub_t hub;
    zizidu_server_t server;
    // The hand-off stamps note EMG events whether or not a client listens.
    bool stampsEmg;

    // On the server's I/O thread, once per client opened or closed.
    static void update(void* self)
    {
        const auto& gate = *static_cast<const StreamGate*>(self);
        std::uint32_t streams = gate.stampsEmg ? std::uint32_t(zizidu_stream_emg) : 0;
        if (zizidu_server_connection_count(gate.server) > 0)
            streams |= zizidu_stream_imu | zizidu_stream_emg;
        zizidu_set_delivered_streams(gate.hub, streams, nullptr);
    }
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage(std::cerr);
        return 2;
    }
    if (options.help) {
        usage(std::cout);
        return 0;
    }

    // SIGINT and SIGTERM are taken by sigwait below; every thread started
    // from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        vav::Hub hub("");
        // The server filters poses per client by each client's locking
        // policy; the hub must hand it every pose, as the desktop
        // application makes it do.
        if (zizidu_set_locking_policy(hub.handle(), zizidu_locking_policy_none, nullptr) != 0)
            throw std::runtime_error("cannot set the hub's locking policy");
        // EMG wishes arrive on the server's I/O thread, which must not wait
        // on the hub: apply them on a thread of their own. Declared before the server, which still
        // reports dropped wishes while it closes its clients on destruction.
        WishQueue wishes;
        // Declared before the server too, whose closing clients still report.
        StreamGate gate{hub.handle(), nullptr, !options.handoffStamps.empty()};
        vav_server::Server server;
        const zizidu_server_t handle = server.handle();
        HandoffStamps handoffs;
        if (!options.handoffStamps.empty())
            hub.addListener(&handoffs);
        hub.addListener(&server);

        char* error = nullptr;
        if (zizidu_server_set_emg_request_handler(
                handle, [](zizidu_vav_t vav, void* queue) { static_cast<WishQueue*>(queue)->push(vav); }, &wishes,
                &error) != 0)
            vav_server::throwLibraryError(error);
        WishApplier modeSetter(wishes, handle);
        gate.server = handle;
        if (zizidu_server_set_activity_handler(handle, &StreamGate::update, &gate, &error) != 0)
            vav_server::throwLibraryError(error);
        StreamGate::update(&gate);


        zizidu_server::ServerObject::fromHandle(handle).endpoint().setMaxSessionsPerPeer(options.sessionsPerProcess);
        std::uint32_t port = options.port;
        if (port == 0) {
            port = zizidu_server::ServerObject::fromHandle(handle).listenOnAnyPort();
        } else if (zizidu_server_listen(handle, port, &error) != 0) {
            vav_server::throwLibraryError(error);
        }
        modeSetter.start();
        // The hub hands each event to the listeners as it comes, on the
        // dongle's reader for the armbands' events: no thread of ours waits
        // for it, and between the port and the server an event crosses no
        // thread.
        hub.deliverOnHubThread(true);

        if (options.pairCount > 0) {
            zizidu_error_details_t details = nullptr;
            if (zizidu_pair_any(hub.handle(), options.pairCount, &details) != 0) {
                std::cerr << "vav-sdk-host: pairing failed: " << zizidu_error_cstring(details) << "\n";
                zizidu_free_error_details(details);
            }
        }
        std::cout << "LISTENING " << port << std::endl;

        // Standard input takes "reset" (forget armband handles, as before a
        // hub re-creation) and "quit"; its end does not stop the host.
        // The reader is detached and may wake after main has returned: what
        // it shares lives for the whole process.
        static std::mutex commandMutex;
        static bool stopping = false;
        std::thread([handle] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard<std::mutex> lock(commandMutex);
                if (stopping)
                    return;
                if (line == "quit") {
                    kill(getpid(), SIGTERM);
                    return;
                }
                if (line == "reset")
                    zizidu_server_reset_armbands(handle, nullptr);
                else if (!line.empty())
                    std::cerr << "vav-sdk-host: unknown command: " << line << "\n";
            }
        }).detach();

        int signal = 0;
        sigwait(&stopSignals, &signal);
        {
            std::lock_guard<std::mutex> lock(commandMutex);
            stopping = true;
        }

        hub.deliverOnHubThread(false);
        hub.removeListener(&server);
        hub.removeListener(&handoffs);
        if (!options.handoffStamps.empty() && !handoffs.write(options.handoffStamps))
            std::cerr << "vav-sdk-host: cannot write " << options.handoffStamps << ": " << std::strerror(errno) << "\n";
        // Wishes that the closing clients drop from here on stay queued,
        // unapplied: the armbands' modes no longer matter.
        modeSetter.stop();
        std::cout << "STOPPED" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vav-sdk-host: " << e.what() << "\n";
        return 1;
    }
}

// vav-sdk-host: the armband hub and the SDK WebSocket server without the
// desktop application. Options: see usage(); standard input takes "reset"
// and "quit".

#include "common/ConcurrentQueue.h"
#include "common/RepeatingRunner.h"
#include "hub/server/LibraryError.h"
#include "hub/server/Server.h"
#include "hub/server/ServerObject.h"
#include "hub/vav/Hub.h"
#include "hub/zizidu.h"

#include <csignal>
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
#include <unistd.h>

namespace {

struct Options {
    std::uint32_t port = 10138; // 0: a free port the system picks
    std::uint32_t pairCount = 1;
    bool help = false;
};

void usage(std::ostream& out)
{
    out << "usage: vav-sdk-host [--port N] [--pair N]\n"
           "  --port N  listen on 127.0.0.1:N (default 10138; 0 picks a free port)\n"
           "  --pair N  pair with any N nearby armbands at start (default 1; 0 pairs none)\n"
           "  --help    print this and exit\n";
}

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
        } else if ((option == "--port" || option == "--pair") && i + 1 < argc) {
            const bool ok = option == "--port" ? parseNumber(argv[++i], 65535, options.port)
                                               : parseNumber(argv[++i], 255, options.pairCount);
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

// How long one hub.run() call waits for events. The hub's queue wakes the
// call as soon as an event arrives, so this only sets how often an idle host
// wakes, and how long stopping may wait for the call in progress.
constexpr std::uint32_t kHubRunMs = 200;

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
        vav_server::Server server;
        const zizidu_server_t handle = server.handle();
        hub.addListener(&server);

        char* error = nullptr;
        if (zizidu_server_set_emg_request_handler(
                handle, [](zizidu_vav_t vav, void* queue) { static_cast<WishQueue*>(queue)->push(vav); }, &wishes,
                &error) != 0)
            vav_server::throwLibraryError(error);
        WishApplier modeSetter(wishes, handle);

        RepeatingRunner hubRunner([&] {
            try {
                hub.run(kHubRunMs);
            } catch (const std::exception& e) {
                std::cerr << "vav-sdk-host: " << e.what() << "\n";
            }
        });

        std::uint32_t port = options.port;
        if (port == 0) {
            port = zizidu_server::ServerObject::fromHandle(handle).listenOnAnyPort();
        } else if (zizidu_server_listen(handle, port, &error) != 0) {
            vav_server::throwLibraryError(error);
        }
        modeSetter.start();
        hubRunner.start();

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

        hubRunner.stop();
        hub.removeListener(&server);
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

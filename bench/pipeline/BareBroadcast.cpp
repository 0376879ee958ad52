/*
 * Replays a recorded list of messages to a set of WebSocket clients at the recorded offsets, as a
 * baseline with no other work behind the server. One function saves the recording as lines of
 * offset and text; the other loads it, listens, and starts the clock once the expected number of
 * clients has connected. From then on a timer callback sends what is due and arms itself for the
 * next entry. All handlers run on the thread inside io.run(), so they share the connection list,
 * the script position and the send times without a lock.
 */
#include "bench/pipeline/BareBroadcast.h"

#include "bench/pipeline/ProcessCpu.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>

namespace vavbench {

namespace {

using WsServer = websocketpp::server<websocketpp::config::asio>;

// One line of the script: when to send, in nanoseconds after the replay starts, and the payload.
struct ScriptEntry {
    std::int64_t offsetNs;
    std::string text;
};

// One unmasked text frame of `text`, framed once here and then queued as it
// is on every connection, as the SDK server does with each event.
WsServer::message_ptr preparedFrame(const std::string& text)
{
    std::string header(1, char(0x81)); // FIN, text
    const std::uint64_t length = text.size();
    // The length takes the shortest of three forms: one byte up to 125, the marker 126 and two
    // bytes up to 65535, else the marker 127 and eight bytes, high byte first. A text of 300 bytes
    // gives 126, 0x01, 0x2c.
    if (length < 126) {
        header += char(length);
    } else if (length < 65536) {
        header += char(126);
        header += char(length >> 8);
        header += char(length & 0xff);
    } else {
        header += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            header += char((length >> shift) & 0xff);
    }
    // The empty manager pointer ties the message to no connection; the shared pointer keeps it
    // alive until the last send queue lets go of it.
    auto message = std::make_shared<WsServer::message_ptr::element_type>(WsServer::message_ptr::element_type::con_msg_man_ptr(),
                                                            websocketpp::frame::opcode::text, text.size());
    message->set_header(header);
    message->set_payload(text);
    // Marked as prepared, the message goes out with this header and payload, and websocketpp
    // doesn't frame it again for each connection.
    message->set_prepared(true);
    return message;
}

} // namespace

// The text must hold no line break, because runBareBroadcast() reads one entry per line. Spaces
// are fine, as the line is split at the first one.
void writeBroadcastScript(const std::string& path, const std::vector<TimedMessage>& messages)
{
    std::ofstream file(path, std::ios::trunc);
    const std::int64_t start = messages.empty() ? 0 : messages.front().ns;
    for (const TimedMessage& message : messages)
        file << (message.ns - start) << ' ' << message.text << '\n';
    // A failed open leaves the stream in a failed state too, so this check covers it along with
    // failed writes.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

int runBareBroadcast(const std::string& scriptPath, int clients)
{
    std::vector<ScriptEntry> script;
    {
        std::ifstream file(scriptPath);
        for (std::string line; std::getline(file, line);) {
            const std::size_t space = line.find(' ');
            if (space == std::string::npos)
                continue;
            // strtoll() stops at the space, so the whole line can be passed to it.
            script.push_back(ScriptEntry{std::strtoll(line.c_str(), nullptr, 10), line.substr(space + 1)});
        }
        // Reading to the end sets eof; a file that couldn't be opened never gets that far and is
        // reported here.
        if (!file.eof()) {
            std::cerr << "bench-pipeline: cannot read " << scriptPath << "\n";
            return 1;
        }
    }

    boost::asio::io_service io;
    WsServer server;
    // Set up like the SDK server's endpoint, so that only the pipeline
    // behind it differs.
    server.clear_access_channels(websocketpp::log::alevel::all);
    server.clear_error_channels(websocketpp::log::elevel::all);
    server.init_asio(&io);
    server.set_reuse_addr(true);
    // TCP_NODELAY once the socket is accepted (websocketpp's socket-init
    // handler sees it before it is open, where setting it fails).
    server.set_tcp_pre_init_handler([&server](websocketpp::connection_hdl hdl) {
        websocketpp::lib::error_code ec;
        const WsServer::connection_ptr connection = server.get_con_from_hdl(hdl, ec);
        if (ec || !connection)
            return;
        boost::system::error_code ignored;
        connection->get_socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    });

    // Handles are weak and are not removed when a client leaves. Sending to a closed one yields an
    // error, which tick ignores.
    std::vector<websocketpp::connection_hdl> connections;
    boost::asio::steady_timer timer(io);
    std::chrono::steady_clock::time_point start;
    std::size_t next = 0;
    bool started = false;
    std::vector<std::int64_t> sentNs;
    sentNs.reserve(script.size());
    // A named std::function, so that it can hand itself to the timer again. It refers to locals of
    // this function, which stay alive because io.run() is called from here.
    std::function<void(const boost::system::error_code&)> tick = [&](const boost::system::error_code& error) {
        if (error)
            return;
        if (!started) {
            started = true;
            std::cout << "STARTED " << monotonicNs() << std::endl;
        }
        const std::int64_t elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        // Sends everything already due, so a late wake-up catches up at once. With offsets of 0, 5
        // and 20 ms and a wake-up at 6 ms, the first two go out together and the timer is set for
        // 20 ms.
        for (; next < script.size() && script[next].offsetNs <= elapsed; ++next) {
            // Taken once per message, before framing and before the first client, so the .sent
            // file has one line per script entry.
            sentNs.push_back(monotonicNs());
            const WsServer::message_ptr frame = preparedFrame(script[next].text);
            for (const auto& connection : connections) {
                websocketpp::lib::error_code ignored;
                server.send(connection, frame, ignored);
            }
        }
        if (next < script.size()) {
            // The expiry is counted from the start and not from now, so delays don't add up over
            // the replay.
            timer.expires_at(start + std::chrono::nanoseconds(script[next].offsetNs));
            timer.async_wait(tick);
        } else {
            // Written after the replay to keep file access out of the measured time, and closed
            // before SENT is printed, so whoever waits for that line finds the file complete.
            std::ofstream sent(scriptPath + ".sent", std::ios::trunc);
            for (const std::int64_t ns : sentNs)
                sent << ns << '\n';
            sent.close();
            std::cout << "SENT " << script.size() << std::endl;
        }
    };
    server.set_open_handler([&](websocketpp::connection_hdl hdl) {
        connections.push_back(hdl);
        // The equality holds once, as the list never shrinks: a client beyond the expected number
        // doesn't restart the clock, but gets the messages still to come.
        if (connections.size() != std::size_t(clients))
            return;
        // A moment for the benchmark to take its first CPU reading.
        start = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        timer.expires_at(start);
        timer.async_wait(tick);
    });

    websocketpp::lib::error_code ec;
    server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), ec);
    if (!ec)
        server.start_accept(ec);
    boost::system::error_code boundError;
    const auto bound = server.get_local_endpoint(boundError);
    if (ec || boundError) {
        std::cerr << "bench-pipeline: the bare server cannot listen\n";
        return 1;
    }
    // std::endl flushes, so a process reading this output through a pipe gets the port at once.
    std::cout << "LISTENING " << bound.port() << std::endl;
    io.run();
    return 0;
}

} // namespace vavbench

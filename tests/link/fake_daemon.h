#pragma once
// A daemon's control socket for the tests: a UNIX datagram server at a device path under the
// test root, answering each command from a script ("ATTACH" and "DETACH" with "OK\n" unless
// the script says otherwise), recording the commands, and sending event lines to the
// clients that attached. A command the script maps to kSilent gets no answer; one it maps to
// a text beginning with kEventFirst gets that event line first, then the rest as the reply;
// kEmpty answers with an empty datagram. An empty script answer takes the default.

#include "board/root.h"
#include "board/unique_fd.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

class FakeDaemon {
public:
    static constexpr const char* kSilent = "\x01silent";
    static constexpr const char* kEventFirst = "\x02";   // then "<event>\x02reply"
    static constexpr const char* kEmpty = "\x03";        // an empty datagram

    // Answers a command text; the default script is used when none is given.
    using Script = std::function<std::string(const std::string& cmd)>;

    explicit FakeDaemon(const char* devpath, Script script = nullptr) : m_Script(std::move(script)) {
        m_Path = board_path(devpath);
        std::string dir = m_Path.substr(0, m_Path.rfind('/'));
        for (size_t p = 1; p != std::string::npos; p = dir.find('/', p + 1)) mkdir(dir.substr(0, p).c_str(), 0755);
        mkdir(dir.c_str(), 0755);
        unlink(m_Path.c_str());
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, m_Path.c_str(), m_Path.size() + 1);
        m_Sock.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        m_Ok = m_Sock.valid() && bind(m_Sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (m_Ok) m_Thread = std::thread([this] { Loop(); });
    }
    ~FakeDaemon() {
        m_Run = false;
        if (m_Thread.joinable()) m_Thread.join();
        unlink(m_Path.c_str());
    }
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    bool ok() const { return m_Ok; }

    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Commands;
    }
    size_t attached() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Attached.size();
    }
    // Sends an event line (or any bytes) to every attached client.
    void Event(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const sockaddr_un& to : m_Attached)
            sendto(m_Sock.get(), line.data(), line.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
    }

private:
    void Loop() {
        while (m_Run) {
            pollfd p = {m_Sock.get(), POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            char buf[8192];
            sockaddr_un from = {};
            socklen_t flen = sizeof from;
            ssize_t n = recvfrom(m_Sock.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
            if (n < 0) continue;
            std::string cmd(buf, static_cast<size_t>(n));
            std::string answer = Answer(cmd, from);
            if (answer == kSilent) continue;
            if (!answer.empty() && answer[0] == kEventFirst[0]) {
                size_t split = answer.find(kEventFirst[0], 1);
                std::string event = answer.substr(1, split - 1);
                sendto(m_Sock.get(), event.data(), event.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
                answer = answer.substr(split + 1);
            }
            sendto(m_Sock.get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
        }
    }

    std::string Answer(const std::string& cmd, const sockaddr_un& from) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Commands.push_back(cmd);
        }
        std::string scripted = m_Script ? m_Script(cmd) : std::string();
        if (cmd == "ATTACH") {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Attached.push_back(from);
        }
        if (scripted == kEmpty) return std::string();
        if (!scripted.empty()) return scripted;
        if (cmd == "ATTACH" || cmd == "DETACH" || cmd == "SCAN" || cmd == "DISCONNECT" ||
            cmd.rfind("DISASSOCIATE ", 0) == 0)
            return "OK\n";
        return "FAIL\n";
    }

    std::string m_Path;
    Script m_Script;
    UniqueFd m_Sock;
    bool m_Ok = false;
    std::atomic<bool> m_Run{true};
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::vector<std::string> m_Commands;
    std::vector<sockaddr_un> m_Attached;
};

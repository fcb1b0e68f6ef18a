#pragma once
// The reading program's side of the live-stream FIFOs, for tests: reads the records
// {int32 tv_sec, int32 tv_usec, int32 length, payload} out of a FIFO with a bound on every
// wait, checking that each record is whole.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

struct LiveRecord {
    int32_t sec = 0;
    int32_t usec = 0;
    std::vector<uint8_t> payload;
};

class LiveFifoReader {
public:
    // path: the host path of the FIFO.
    explicit LiveFifoReader(const std::string& path) : m_Fd(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
        EXPECT_GE(m_Fd, 0) << path << ": " << strerror(errno);
    }
    ~LiveFifoReader() {
        if (m_Fd >= 0) close(m_Fd);
    }
    LiveFifoReader(const LiveFifoReader&) = delete;
    LiveFifoReader& operator=(const LiveFifoReader&) = delete;

    // The next record, or false when none began within timeout_ms. A record that began
    // is read to its end (a test failure when it does not come whole).
    bool Next(LiveRecord* r, int timeout_ms = 10000) {
        uint8_t head[12];
        if (!ReadExact(head, sizeof head, timeout_ms, true)) return false;
        r->sec = le32(head);
        r->usec = le32(head + 4);
        const int32_t n = le32(head + 8);
        EXPECT_GE(n, 0);
        EXPECT_LT(n, 16 << 20);
        if (n < 0 || n >= (16 << 20)) return false;
        r->payload.resize(size_t(n));
        if (n == 0) return true;
        bool whole = ReadExact(r->payload.data(), size_t(n), 10000, false);
        EXPECT_TRUE(whole) << "record of " << n << " bytes cut";
        return whole;
    }
    // Bytes waiting in the FIFO now, without blocking.
    size_t Drain() {
        uint8_t buf[65536];
        size_t total = 0;
        ssize_t got;
        while ((got = read(m_Fd, buf, sizeof buf)) > 0) total += size_t(got);
        return total;
    }
    int fd() const { return m_Fd; }

private:
    static int32_t le32(const uint8_t* p) {
        return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    // at_start: nothing read yet may time out quietly.
    bool ReadExact(uint8_t* out, size_t n, int timeout_ms, bool at_start) {
        size_t done = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (done < n) {
            ssize_t got = read(m_Fd, out + done, n - done);
            if (got > 0) {
                done += size_t(got);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                if (!(at_start && done == 0)) ADD_FAILURE() << "record cut after " << done << " of " << n << " bytes";
                return false;
            }
            struct pollfd p = {m_Fd, POLLIN, 0};
            poll(&p, 1, int(left.count()));
        }
        return true;
    }

    int m_Fd;
};

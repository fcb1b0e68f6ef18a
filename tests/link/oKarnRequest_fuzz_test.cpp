// The request decoder against 200,000 random and mutated streams: it never reads past the
// bytes it is given (each stream lies in a buffer of exactly its size), every stream ends in
// requests, a close or a wait for more, and bytes given in any pieces decode as the whole.

#include "link/okarn/oKarnRequest.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
const char* const kTags[] = {"CONN", "PING", "SVSS", "SVSP", "SCHN", "SCFM", "GCHL", "GSFR", "GCFG",
                             "SCFG", "SRON", "SROF", "GSID", "WTLO", "WTLN", "SDAT", "ACKS", "ABCD"};
const int32_t kLengths[] = {INT_MIN, -1, 0, 1, 3, 4, 64, 65, INT_MAX};

void put32(std::vector<uint8_t>& s, int32_t v) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    s.insert(s.end(), b, b + 4);
}

std::vector<uint8_t> random_stream(std::mt19937& rng) {
    std::vector<uint8_t> s;
    std::uniform_int_distribution<int> pick(0, 99);
    const int requests = 1 + pick(rng) % 6;
    for (int r = 0; r < requests; ++r) {
        const int kind = pick(rng);
        if (kind < 10) {   // random bytes
            const int n = pick(rng) % 20;
            for (int i = 0; i < n; ++i) s.push_back(static_cast<uint8_t>(rng()));
            continue;
        }
        const char* tag = kTags[pick(rng) % (sizeof kTags / sizeof kTags[0])];
        s.insert(s.end(), tag, tag + 4);
        if (!strcmp(tag, "SVSS") || !strcmp(tag, "SCHN")) s.push_back(static_cast<uint8_t>(rng()));
        if (!strcmp(tag, "GCFG")) put32(s, static_cast<int32_t>(rng()));
        if (!strcmp(tag, "SCFG")) {
            put32(s, static_cast<int32_t>(rng() % 120));
            const int32_t len = pick(rng) < 70 ? kLengths[pick(rng) % 9] : static_cast<int32_t>(rng());
            put32(s, len);
            const int n = len > 0 && len <= 70 ? len : pick(rng) % 8;
            for (int i = 0; i < n; ++i) s.push_back(static_cast<uint8_t>(rng()));
        }
    }
    // Mutations: a truncation, a flipped byte, a dropped byte.
    if (!s.empty() && pick(rng) < 30) s.resize(static_cast<size_t>(rng() % s.size()));
    if (!s.empty() && pick(rng) < 20) s[rng() % s.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (!s.empty() && pick(rng) < 10) s.erase(s.begin() + static_cast<long>(rng() % s.size()));
    return s;
}

struct Outcome {
    std::vector<std::string> requests;   // tag and operands as decoded
    int end = DECODE_MORE;               // the last result: a close or a wait for more
    bool operator==(const Outcome& o) const { return requests == o.requests && end == o.end; }
};

std::string describe(const oKarnRequest_T& r) {
    return std::string(reinterpret_cast<const char*>(r.bytes), 4) + " " + std::to_string(r.cam) + " " +
           std::to_string(r.id) + " " + std::to_string(r.length) + " " + std::to_string(r.value);
}

// Decodes as the server does: bytes arrive in pieces, complete requests are taken off the
// front of what has come, the rest waits.
Outcome decode(const std::vector<uint8_t>& s, std::vector<size_t> cuts) {
    Outcome out;
    std::vector<uint8_t> pending;
    size_t fed = 0;
    cuts.push_back(s.size());
    for (size_t cut : cuts) {
        pending.insert(pending.end(), s.begin() + static_cast<long>(fed), s.begin() + static_cast<long>(cut));
        fed = cut;
        for (;;) {
            std::unique_ptr<uint8_t[]> exact(new uint8_t[pending.size() ? pending.size() : 1]);
            if (!pending.empty()) memcpy(exact.get(), pending.data(), pending.size());
            oKarnRequest_T req;
            size_t used = 0;
            int r = oKarnDecodeRequest(exact.get(), pending.size(), &req, &used);
            if (r == DECODE_REQUEST) {
                EXPECT_GE(used, 4u);
                EXPECT_LE(used, pending.size());
                EXPECT_LE(used, kRequestMax);
                out.requests.push_back(describe(req));
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
                continue;
            }
            out.end = r;
            if (r != DECODE_MORE) return out;   // the session closes here
            EXPECT_LT(pending.size(), kRequestMax);
            break;
        }
    }
    return out;
}
}  // namespace

TEST(RequestFuzz, RandomAndMutatedStreams) {
    std::mt19937 rng(20240305);
    int closed = 0, waiting = 0, requests = 0;
    for (int i = 0; i < 200000; ++i) {
        const std::vector<uint8_t> s = random_stream(rng);
        Outcome whole = decode(s, {});
        std::vector<size_t> cuts;
        for (size_t p = 0; p < s.size(); p += 1 + rng() % 7) cuts.push_back(p);
        Outcome pieces = decode(s, cuts);
        ASSERT_EQ(whole.requests, pieces.requests) << "stream " << i;
        ASSERT_EQ(whole.end, pieces.end) << "stream " << i;
        requests += static_cast<int>(whole.requests.size());
        (whole.end == DECODE_MORE ? waiting : closed) += 1;
    }
    // The generator reaches every ending.
    EXPECT_GT(closed, 10000);
    EXPECT_GT(waiting, 10000);
    EXPECT_GT(requests, 100000);
}

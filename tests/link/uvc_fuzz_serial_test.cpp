// 100,000 random setup and data records from the USB host: every setup is answered, with a
// stall or at most 60 bytes, no camera setter gets a value outside 0 to 255, and the gadget
// still answers a probe afterwards.

#include "uvc_fixture.h"

#include <random>

using namespace uvc_test;

namespace {

// The recorder calls whose value is a camera setting of 0 to 255.
bool in_range(const std::string& call) {
    const size_t sp = call.find(' ');
    const std::string name = call.substr(0, sp);
    const long v = std::stol(call.substr(sp + 1));
    if (name == "fps") return v >= 5 && v <= 30;
    if (name == "white_balance") return v >= 0 && v <= 4;
    return v >= 0 && v <= 255;
}

}  // namespace

TEST_F(UvcGadgetTest, RandomRecordsAreAnsweredWithinTheRecordAndKeepTheCamerasInRange) {
    std::mt19937 rng(34);
    const uint8_t types[] = {0x00, 0x21, 0xa1, 0x22, 0xa2, 0x41, 0xc1, 0x80, 0x01};
    int setups = 0, answers = 0;
    UvcHostClient::Answer a;
    for (int i = 0; i < 100000; ++i) {
        if (rng() % 3 == 0) {
            uint8_t bytes[60];
            for (uint8_t& b : bytes) b = uint8_t(rng());
            const int32_t length = int32_t(rng() % 301) - 100;   // -100 to 200
            ASSERT_TRUE(host.SendData(length, bytes, sizeof bytes));
            continue;
        }
        const uint8_t type = rng() % 4 ? types[rng() % 9] : uint8_t(rng());
        const uint8_t request = rng() % 4 ? uint8_t(0x80 | (rng() % 8)) : uint8_t(rng());
        // Mostly the gadget's own selectors and entities, so that the values reach it.
        const uint16_t value = uint16_t(rng() % 4 ? (rng() % 20) << 8 : rng());
        const uint16_t index = uint16_t(rng() % 4 ? ((rng() % 8) << 8 | (rng() % 3)) : rng());
        const uint16_t length = uint16_t(rng() % 2 ? rng() % 70 : rng());
        ASSERT_TRUE(host.SendSetup(type, rng() % 5 == 0 ? 0x01 : request, value, index, length));
        ++setups;
        // Read as we go, so that the socket never fills; every answer is one record.
        while (host.ReadAnswer(&a, 0)) {
            ++answers;
            ASSERT_TRUE(a.stalled() || (a.length >= 0 && a.length <= 60)) << a.length;
        }
    }
    while (answers < setups && host.ReadAnswer(&a, 10000)) {
        ++answers;
        ASSERT_TRUE(a.stalled() || (a.length >= 0 && a.length <= 60)) << a.length;
    }
    // A data stage after a commit may add a stalled answer of its own (a format the node
    // refused); none is refused here.
    EXPECT_EQ(answers, setups);
    for (const std::string& call : CameraLog::take()) EXPECT_TRUE(in_range(call)) << call;

    const auto start = std::chrono::steady_clock::now();
    UvcHostClient::Answer probe = Ask(kGetCur, kProbe, kStreaming, 0, 34);
    EXPECT_EQ(probe.length, 34);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

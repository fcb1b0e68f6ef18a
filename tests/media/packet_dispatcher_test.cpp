// Packet fan-out: who receives a packet, when a hardware packet is copied, and the
// when-empty callbacks.

#include "media/dispatcher/packet_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// A muxer that notes what it was handed: the packet, and whether its bytes were still the
// encoder's.
class NoteMuxer : public CameraMuxer {
public:
    explicit NoteMuxer(bool sync, char name = '?', std::string* log = nullptr) : m_Name(name), m_Log(log) {
        set_async(sync);
    }
    void push_packet(EncodedPacket* pkt) override {
        got.push_back(pkt);
        hardware.push_back(pkt->is_phy_buf);
        if (m_Log) *m_Log += m_Name;
    }
    int muxer_write_collision_packet(MuxProcessor*, EncodedPacket* pkt, bool) override {
        if (pkt) pkt->unref();
        return 0;
    }
    bool drop_none_keyframe() override { return true; }
    std::vector<EncodedPacket*> got;
    std::vector<bool> hardware;

private:
    char m_Name;
    std::string* m_Log;
};

uint8_t g_EncoderBuffer[64];

EncodedPacket* hardware_packet() {
    EncodedPacket* p = new EncodedPacket();
    p->type = VIDEO_PACKET;
    p->is_phy_buf = true;
    p->av_pkt.data = g_EncoderBuffer;
    p->av_pkt.size = sizeof g_EncoderBuffer;
    return p;
}

TEST(PacketDispatcher, ReceiversAndCopies) {
    // Muxers: a and b queue packets (asynchronous), s writes at once (synchronous).
    struct Case {
        const char* name;
        std::string handlers;   // attachment order, repeats allowed
        std::string specials;
        bool to_special;        // DispatchToSpecial instead of Dispatch
        bool release_cb;        // the packet's buffer is released by its producer's callback
        std::string want;       // receivers in order
        bool copied;
    };
    const Case cases[] = {
        {"no handler: nothing, no copy", "", "", false, false, "", false},
        {"sync only: written from the encoder's buffer", "s", "", false, false, "s", false},
        {"async and sync: one copy before the first", "sa", "", false, false, "sa", true},
        {"added twice: twice", "aa", "", false, false, "aa", true},
        {"handler and special: not by Dispatch", "ab", "b", false, false, "a", true},
        {"handler and special: once by DispatchToSpecial", "ab", "b", true, false, "b", true},
        {"special only sync: no copy", "a", "s", true, false, "s", false},
        {"release callback: never copied", "ab", "", false, true, "ab", false},
    };
    for (const Case& c : cases) {
        std::string got;
        NoteMuxer a(false, 'a', &got), b(false, 'b', &got), s(true, 's', &got);
        auto muxer = [&](char k) -> NoteMuxer* { return k == 'a' ? &a : k == 'b' ? &b : &s; };
        PacketDispatcher d;
        for (char k : c.handlers) d.AddHandler(muxer(k));
        for (char k : c.specials) d.AddSpecialMuxer(muxer(k));
        EncodedPacket* p = hardware_packet();
        if (c.release_cb) p->release_cb = [] {};
        if (c.to_special) d.DispatchToSpecial(p);
        else d.Dispatch(p);

        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(d.HasSpecialMuxer(), !c.specials.empty()) << c.name;
        std::vector<bool> hardware;
        for (NoteMuxer* m : {&a, &b, &s}) {
            for (size_t i = 0; i < m->got.size(); ++i) {
                EXPECT_EQ(m->got[i], p) << c.name;
                hardware.push_back(m->hardware[i]);
            }
        }
        EXPECT_EQ(p->is_phy_buf, !c.copied) << c.name;
        if (c.copied) {
            EXPECT_NE(p->av_pkt.data, g_EncoderBuffer) << c.name;
            for (bool h : hardware) EXPECT_FALSE(h) << c.name << ": received before the copy";
        }
        for (char k : c.handlers) d.RemoveHandler(muxer(k));
        for (char k : c.specials) d.RemoveSpecialMuxer(muxer(k));
        EXPECT_FALSE(d.HasSpecialMuxer()) << c.name;
        if (p->is_phy_buf) p->av_pkt.data = nullptr;
        p->unref();
    }
}

TEST(PacketDispatcher, LastRemovalRunsCallbacksOnceOutsideTheLock) {
    NoteMuxer a(false), b(false);
    PacketDispatcher d;
    int calls = 0;
    bool saw_empty = false;
    // The callback may use the dispatcher (here it asks whether it is empty): with the
    // list lock still held it would deadlock.
    d.RegisterCbWhenEmpty([&] {
        ++calls;
        saw_empty = d.Empty();
    });
    d.AddHandler(&a);
    d.AddHandler(&b);
    d.AddHandler(&a);
    d.RemoveHandler(&a);   // both entries go; b is left
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(d.Empty());
    d.RemoveHandler(&b);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(saw_empty);
    d.RemoveHandler(&b);   // nothing left to remove
    EXPECT_EQ(calls, 1);
    EncodedPacket* p = hardware_packet();
    d.Dispatch(p);         // no handler: nothing happens, no copy
    EXPECT_TRUE(p->is_phy_buf);
    EXPECT_TRUE(a.got.empty() && b.got.empty());
    p->av_pkt.data = nullptr;
    p->unref();
}

TEST(PacketDispatcherDeathTest, DestroyedWithMuxersAttached) {
    EXPECT_DEATH(
        {
            NoteMuxer a(false);
            PacketDispatcher d;
            d.AddHandler(&a);
        },
        "handlers.size\\(\\) == 0");
    EXPECT_DEATH(
        {
            NoteMuxer a(false);
            PacketDispatcher d;
            d.AddSpecialMuxer(&a);
        },
        "special_muxers_.empty\\(\\)");
}
}  // namespace

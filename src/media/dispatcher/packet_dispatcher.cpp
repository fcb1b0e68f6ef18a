#include "media/dispatcher/packet_dispatcher.h"

#include <algorithm>
#include <cstdio>

namespace {
bool contains(const std::list<CameraMuxer*>* list, const CameraMuxer* m) {
    return list && std::find(list->begin(), list->end(), m) != list->end();
}
}  // namespace

PacketDispatcher::~PacketDispatcher() { MEDIA_REQUIRE(special_muxers_.empty()); }

void PacketDispatcher::Dispatch(EncodedPacket* pkt) { _Dispatch(pkt, &handlers, &special_muxers_); }

void PacketDispatcher::DispatchToSpecial(EncodedPacket* pkt) { _Dispatch(pkt, &special_muxers_, nullptr); }

void PacketDispatcher::AddSpecialMuxer(CameraMuxer* muxer) {
    std::lock_guard<std::mutex> lock(list_mutex);
    special_muxers_.push_back(muxer);
}

void PacketDispatcher::RemoveSpecialMuxer(CameraMuxer* muxer) {
    std::lock_guard<std::mutex> lock(list_mutex);
    special_muxers_.remove(muxer);
}

bool PacketDispatcher::HasSpecialMuxer() {
    std::lock_guard<std::mutex> lock(list_mutex);
    return !special_muxers_.empty();
}

void PacketDispatcher::_Dispatch(EncodedPacket* pkt, std::list<CameraMuxer*>* muxers,
                                 std::list<CameraMuxer*>* except_muxers) {
    MEDIA_REQUIRE(muxers);
    std::lock_guard<std::mutex> lock(list_mutex);
    bool owned = true;
    if (pkt->is_phy_buf && !pkt->release_cb) {
        for (CameraMuxer* m : *muxers) {
            if (contains(except_muxers, m) || m->use_data_async()) continue;
            // One copy for all queuing receivers, made before the first of them sees it.
            owned = pkt->copy_av_packet() == 0;
            break;
        }
    }
    for (CameraMuxer* m : *muxers) {
        if (contains(except_muxers, m)) continue;
        // Without its own copy a queued packet would point into a buffer that the
        // encoder overwrites with the next frame: only synchronous writers get it then.
        if (!owned && !m->use_data_async()) continue;
        m->push_packet(pkt);
    }
}

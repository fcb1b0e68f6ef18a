#pragma once
// The meeting point of encoders and muxers: every encoded packet goes to each attached
// muxer under one lock, so muxers can be attached and detached while packets flow. Special
// muxers (the in-memory cache) get packets only through DispatchToSpecial. A packet that
// still points into an encoder's output buffer is copied once before a muxer that queues
// packets keeps it, so that later encodes cannot overwrite queued bytes.
// Neither muxers nor packets are owned; the caller keeps its reference on the packet.

#include "media/dispatcher/dispatcher.h"
#include "media/encoded_packet.h"
#include "media/muxer/camera_muxer.h"

class PacketDispatcher : public Dispatcher<CameraMuxer, EncodedPacket> {
public:
    PacketDispatcher() = default;
    ~PacketDispatcher() override;

    // To every handler that is not also a special muxer.
    void Dispatch(EncodedPacket* pkt) override;
    void DispatchToSpecial(EncodedPacket* pkt);
    void AddSpecialMuxer(CameraMuxer* muxer);
    void RemoveSpecialMuxer(CameraMuxer* muxer);
    bool HasSpecialMuxer();

private:
    void _Dispatch(EncodedPacket* pkt, std::list<CameraMuxer*>* muxers, std::list<CameraMuxer*>* except_muxers);

    std::list<CameraMuxer*> special_muxers_;
};

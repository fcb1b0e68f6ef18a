#pragma once
// The USB host's side of the UVC gadget stand-in: a thread that accepts hosts on the
// listening socket (one at a time; a second is closed at once), turns their records into the
// node's events, and sends them the node's answers and, while they stream, its frames. A
// record of a kind the program has not subscribed to waits, and the host's further records
// wait behind it. A malformed record ends that host's connection only.

#include "board/unique_fd.h"
#include "uvcgadget/uvc_node.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class UvcHostLink {
public:
    // listener: a listening seqpacket socket, which the link takes over; the node outlives
    // the link.
    UvcHostLink(UvcNode& node, int listener);
    ~UvcHostLink();   // stops the thread
    UvcHostLink(const UvcHostLink&) = delete;
    UvcHostLink& operator=(const UvcHostLink&) = delete;

    int Start();   // 0, or -1 when the thread cannot start

private:
    struct Record {
        uint32_t kind = 0;
        uint8_t payload[64] = {};   // the event's data, as the node hands it to the program
        bool held = false;
    };

    void Run();
    void Accept();
    void Drop();
    void ReadRecord();
    bool Parse(const uint8_t* buf, ssize_t n);
    void Deliver();
    enum class Send { Idle, Blocked, Failed };
    Send SendPending();
    Send SendOut();
    Send SendChunk();

    UvcNode& m_Node;
    UniqueFd m_Listener;
    UniqueFd m_Stop;
    UniqueFd m_Host;
    std::thread m_Thread;
    Record m_Record;
    // The frame being sent: its header went out, m_FrameSent bytes of it too.
    std::vector<uint8_t> m_Frame;
    uint32_t m_FrameFcc = 0;
    size_t m_FrameSent = 0;
    bool m_InFrame = false;
    std::vector<uint8_t> m_Out;   // a record that could not go yet (the socket was full)
};

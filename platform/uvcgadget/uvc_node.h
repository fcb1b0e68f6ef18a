#pragma once
// The video output node of the UVC gadget stand-in: what the kernel's UVC function keeps for
// one node (its format, its buffers, the events for the program, the answers for the host)
// and its answers to the program's requests. The program's requests arrive on its threads
// through the board's device calls; the host link runs on a thread of its own. Every member
// takes the node's lock; the link is woken through link_wake_fd() whenever there is something
// for the host or a waiting record may now be delivered.

#include "board/unique_fd.h"
#include "uvcgadget/uvcgadget_host.h"

#include <cstdint>
#include <deque>
#include <linux/usb/g_uvc.h>
#include <linux/videodev2.h>
#include <mutex>
#include <string>
#include <vector>

class UvcNode {
public:
    // id: the node number; file: the node file under the root, which holds the buffers (the
    // node takes the descriptor over).
    UvcNode(int id, int file);
    UvcNode(const UvcNode&) = delete;
    UvcNode& operator=(const UvcNode&) = delete;

    int id() const { return m_Id; }
    const std::string& devpath() const { return m_DevPath; }
    bool valid() const { return m_File.valid() && m_Wake.valid(); }
    int link_wake_fd() const { return m_Wake.get(); }

    // The program's side.
    int Ioctl(unsigned long request, void* arg);
    int WaitConditions();   // BOARD_WAIT_* of board/devwait.h

    // The host's side. Events of a kind not yet subscribed are refused (false), so that the
    // link keeps the record until the program subscribes.
    bool QueueEvent(uint32_t type, const uint8_t* data, size_t size);
    bool TakeAnswer(uvc_request_data* answer);
    // The next buffer queued while the node and the host stream: its bytes are copied out and
    // the buffer becomes ready to dequeue. false when there is none.
    bool TakeFrame(uint32_t* fcc, std::vector<uint8_t>* bytes);
    void SetHostStreaming(bool on);
    void SetHostConnected(bool on);
    void NoteFrameSent();

    // Host controls.
    void FailNext(uvcgadget_fault fault, int count, int err);
    void GrantBuffers(unsigned max);
    void SetOutput(bool output);
    void GetState(uvcgadget_host_state* out);

private:
    enum class BufState { App, Queued, Done };
    struct Buf {
        uint32_t length = 0;
        uint32_t offset = 0;
        uint32_t bytesused = 0;
        uint32_t sequence = 0;
        BufState state = BufState::App;
    };

    int Fail(int err);
    bool TakeFault(uvcgadget_fault fault, int* err);
    void WakeLink();
    int QueryCap(v4l2_capability* cap);
    int Subscribe(const v4l2_event_subscription* sub);
    int DequeueEvent(v4l2_event* ev);
    int SendResponse(const uvc_request_data* data);
    int RequestBuffers(v4l2_requestbuffers* req);
    int QueryBuffer(v4l2_buffer* buf);
    int QueueBuffer(v4l2_buffer* buf);
    int DequeueBuffer(v4l2_buffer* buf);
    int StreamOn(const int* type);
    int StreamOff(const int* type);
    int SetFormat(v4l2_format* fmt);
    void Describe(uint32_t index, v4l2_buffer* buf) const;
    void ReturnAllBuffers();
    bool Subscribed(uint32_t type) const;

    const int m_Id;
    const std::string m_DevPath;
    UniqueFd m_File;
    UniqueFd m_Wake;

    std::mutex m_Mutex;
    bool m_Output = true;
    unsigned m_MaxBuffers = 32;
    int m_Faults[UVCGADGET_FAULTS] = {};
    int m_FaultErr[UVCGADGET_FAULTS] = {};
    unsigned m_Subscribed = 0;
    std::deque<v4l2_event> m_Events;
    uint32_t m_EventSequence = 0;
    uint16_t m_SetupLength = 0;   // wLength of the last setup, which clips its answer
    std::deque<uvc_request_data> m_Answers;
    v4l2_pix_format m_Format = {};
    std::vector<Buf> m_Bufs;
    std::deque<uint32_t> m_Queued;
    std::deque<uint32_t> m_Done;
    uint32_t m_FrameSequence = 0;
    bool m_Streaming = false;
    bool m_HostStreaming = false;
    bool m_HostConnected = false;
    uint64_t m_FramesSent = 0;
    uint64_t m_AnswersSent = 0;
};

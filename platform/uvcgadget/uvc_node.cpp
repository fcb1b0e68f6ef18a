/*
 * Plays a V4L2 output device with UVC events, between a program that calls Ioctl and the host
 * link's thread. Host events go into m_Events for the program to dequeue; its responses go into
 * m_Answers for the link. A buffer moves from App to Queued when the program queues it, to Done
 * when TakeFrame copies it, and back to App when dequeued. The program sets a format, requests
 * buffers, then queues them and turns streaming on. m_Mutex guards the shared state; WakeLink
 * rouses the link, and board_device_notify signals changes on the program's side.
 */
#include "uvcgadget/uvc_node.h"

#include "board/devwait.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kPage = 4096;

// 460800 bytes, 112.5 pages, become 113 pages or 462848 bytes.
uint32_t round_to_page(uint32_t n) { return (n + kPage - 1) / kPage * kPage; }

bool is_output(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_OUTPUT; }

// The size the driver gives a format that names none: two bytes a pixel.
uint32_t default_image_size(const v4l2_pix_format& pix) { return pix.width * pix.height * 2; }

}  // namespace

UvcNode::UvcNode(int id, int file)
    : m_Id(id), m_DevPath("/dev/video" + std::to_string(id)), m_File(file),
      m_Wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // Until the program sets one, the node offers the first format of the gadget's tables.
    m_Format.width = 640;
    m_Format.height = 360;
    m_Format.pixelformat = V4L2_PIX_FMT_YUYV;
    m_Format.field = V4L2_FIELD_NONE;
    m_Format.bytesperline = 640 * 2;
    m_Format.sizeimage = default_image_size(m_Format);
}

// Gives the result an ioctl has on failure: errno set and -1 returned.
int UvcNode::Fail(int err) {
    errno = err;
    return -1;
}

// Uses up one planned failure of this kind. err is written only when the result is true.
bool UvcNode::TakeFault(uvcgadget_fault fault, int* err) {
    if (m_Faults[fault] <= 0) return false;
    --m_Faults[fault];
    *err = m_FaultErr[fault];
    return true;
}

// Wakes add up in the eventfd's counter, so several before the link looks cost one pass. The
// result can be ignored: a write refused because the counter is full leaves the descriptor
// readable anyway.
void UvcNode::WakeLink() {
    const uint64_t one = 1;
    (void)!write(m_Wake.get(), &one, sizeof one);
}

bool UvcNode::Subscribed(uint32_t type) const {
    // Connect and disconnect pass once the program has subscribed to anything. If they needed
    // their own subscription, a program without it would leave the connect record held in the link
    // and block the records behind it.
    if (type == UVC_EVENT_CONNECT || type == UVC_EVENT_DISCONNECT) return m_Subscribed != 0;
    if (type < UVC_EVENT_FIRST || type > UVC_EVENT_LAST) return false;
    return (m_Subscribed >> (type - UVC_EVENT_FIRST)) & 1;
}

int UvcNode::Ioctl(unsigned long request, void* arg) {
    if (!arg) return Fail(EFAULT);
    // Held for the whole request. The handlers below rely on it and must not lock m_Mutex
    // themselves, since it is not recursive.
    std::lock_guard<std::mutex> lock(m_Mutex);
    switch (request) {
    case VIDIOC_QUERYCAP: return QueryCap(static_cast<v4l2_capability*>(arg));
    case VIDIOC_SUBSCRIBE_EVENT: return Subscribe(static_cast<v4l2_event_subscription*>(arg));
    case VIDIOC_DQEVENT: return DequeueEvent(static_cast<v4l2_event*>(arg));
    case UVCIOC_SEND_RESPONSE: return SendResponse(static_cast<uvc_request_data*>(arg));
    case VIDIOC_REQBUFS: return RequestBuffers(static_cast<v4l2_requestbuffers*>(arg));
    case VIDIOC_QUERYBUF: return QueryBuffer(static_cast<v4l2_buffer*>(arg));
    case VIDIOC_QBUF: return QueueBuffer(static_cast<v4l2_buffer*>(arg));
    case VIDIOC_DQBUF: return DequeueBuffer(static_cast<v4l2_buffer*>(arg));
    case VIDIOC_STREAMON: return StreamOn(static_cast<int*>(arg));
    case VIDIOC_STREAMOFF: return StreamOff(static_cast<int*>(arg));
    case VIDIOC_S_FMT: return SetFormat(static_cast<v4l2_format*>(arg));
    default: return Fail(ENOTTY);
    }
}

int UvcNode::QueryCap(v4l2_capability* cap) {
    memset(cap, 0, sizeof *cap);
    snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "%s", "g_uvc");
    snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s", "UVC Camera");
    snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof cap->bus_info, "%s", "gadget:uvc");
    cap->version = 0x040400;
    // Whether the node claims to be a video output follows SetOutput, so a caller can be shown a
    // node that is not one.
    uint32_t caps = V4L2_CAP_STREAMING | (m_Output ? V4L2_CAP_VIDEO_OUTPUT : 0);
    cap->device_caps = caps;
    cap->capabilities = caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

int UvcNode::Subscribe(const v4l2_event_subscription* sub) {
    // The range check also keeps the shift below within the bits in use. Subscriptions add up, and
    // repeating one changes nothing.
    if (sub->type < UVC_EVENT_FIRST || sub->type > UVC_EVENT_LAST) return Fail(EINVAL);
    m_Subscribed |= 1u << (sub->type - UVC_EVENT_FIRST);
    WakeLink();   // a record waiting for this kind may go now
    return 0;
}

// Does not wait: an empty queue gives ENOENT. pending counts the events left after this one.
int UvcNode::DequeueEvent(v4l2_event* ev) {
    if (m_Events.empty()) return Fail(ENOENT);
    *ev = m_Events.front();
    m_Events.pop_front();
    ev->pending = static_cast<uint32_t>(m_Events.size());
    return 0;
}

int UvcNode::SendResponse(const uvc_request_data* data) {
    uvc_request_data answer = *data;
    // The kernel sends no more than the host asked for.
    if (answer.length > static_cast<int32_t>(m_SetupLength)) answer.length = m_SetupLength;
    m_Answers.push_back(answer);
    WakeLink();
    return 0;
}

// Replaces the whole set of buffers, and a count of 0 just frees them. The old set is gone before
// the file is grown, so a failure with ENOMEM leaves no buffers. The granted count goes back in
// req and may be lower than asked.
int UvcNode::RequestBuffers(v4l2_requestbuffers* req) {
    int err;
    if (!is_output(req->type) || req->memory != V4L2_MEMORY_MMAP) return Fail(EINVAL);
    if (m_Streaming) return Fail(EBUSY);
    if (TakeFault(UVCGADGET_FAIL_REQBUFS, &err)) return Fail(err);
    ReturnAllBuffers();
    m_Bufs.clear();
    const uint32_t count = std::min<uint32_t>(req->count, m_MaxBuffers);
    // Offsets for mmap must be multiples of the page size, so buffers are spaced by the rounded
    // size while their length stays sizeimage. With 460800 bytes each, buffer 1 starts at 462848
    // and buffer 2 at 925696.
    const uint32_t stride = round_to_page(m_Format.sizeimage);
    if (count > 0) {
        struct stat st;
        const off_t need = off_t(stride) * count;
        // The file only grows: a mapping the program still holds never loses its pages.
        if (fstat(m_File.get(), &st) != 0 || (st.st_size < need && ftruncate(m_File.get(), need) != 0))
            return Fail(ENOMEM);
    }
    m_Bufs.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        m_Bufs[i].length = m_Format.sizeimage;
        m_Bufs[i].offset = i * stride;
    }
    req->count = count;
    return 0;
}

// Callers must have checked index against m_Bufs, as nothing is checked here.
void UvcNode::Describe(uint32_t index, v4l2_buffer* buf) const {
    const Buf& b = m_Bufs[index];
    buf->index = index;
    buf->type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buf->memory = V4L2_MEMORY_MMAP;
    buf->length = b.length;
    buf->m.offset = b.offset;
    buf->bytesused = b.bytesused;
    buf->sequence = b.sequence;
    buf->field = V4L2_FIELD_NONE;
    buf->flags = V4L2_BUF_FLAG_MAPPED | (b.state == BufState::Queued ? V4L2_BUF_FLAG_QUEUED : 0) |
                 (b.state == BufState::Done ? V4L2_BUF_FLAG_DONE : 0);
}

int UvcNode::QueryBuffer(v4l2_buffer* buf) {
    int err;
    if (TakeFault(UVCGADGET_FAIL_QUERYBUF, &err)) return Fail(err);
    if (!is_output(buf->type) || buf->index >= m_Bufs.size()) return Fail(EINVAL);
    Describe(buf->index, buf);
    return 0;
}

int UvcNode::QueueBuffer(v4l2_buffer* buf) {
    int err;
    if (TakeFault(UVCGADGET_FAIL_QBUF, &err)) return Fail(err);
    if (!is_output(buf->type) || buf->memory != V4L2_MEMORY_MMAP || buf->index >= m_Bufs.size())
        return Fail(EINVAL);
    Buf& b = m_Bufs[buf->index];
    // Only a buffer the program owns can be queued, so queuing one twice before getting it back
    // fails with EINVAL.
    if (b.state != BufState::App || buf->bytesused > b.length) return Fail(EINVAL);
    // A bytesused of 0 stands for the full buffer, and the value reported back is the full length.
    b.bytesused = buf->bytesused ? buf->bytesused : b.length;
    b.state = BufState::Queued;
    m_Queued.push_back(buf->index);
    Describe(buf->index, buf);
    WakeLink();
    return 0;
}

// Hands buffers back in the order the link took them. It does not block; with none done it gives
// EAGAIN, and outside streaming EINVAL.
int UvcNode::DequeueBuffer(v4l2_buffer* buf) {
    if (!is_output(buf->type)) return Fail(EINVAL);
    if (!m_Streaming) return Fail(EINVAL);
    if (m_Done.empty()) return Fail(EAGAIN);
    uint32_t index = m_Done.front();
    m_Done.pop_front();
    m_Bufs[index].state = BufState::App;
    Describe(index, buf);
    return 0;
}

int UvcNode::StreamOn(const int* type) {
    int err;
    if (!is_output(static_cast<uint32_t>(*type))) return Fail(EINVAL);
    if (TakeFault(UVCGADGET_FAIL_STREAMON, &err)) return Fail(err);
    if (m_Bufs.empty()) return Fail(EINVAL);
    m_Streaming = true;
    // Buffers may have been queued before streaming began, so the link has to look again now.
    WakeLink();
    return 0;
}

// Takes back the buffers in both queues, sent or not. A frame the link has already copied is
// unaffected and can still go out.
int UvcNode::StreamOff(const int* type) {
    if (!is_output(static_cast<uint32_t>(*type))) return Fail(EINVAL);
    m_Streaming = false;
    ReturnAllBuffers();
    board_device_notify();
    return 0;
}

// States and queues must change together: an index left in a queue while its buffer is in App
// could be handed out twice.
void UvcNode::ReturnAllBuffers() {
    for (Buf& b : m_Bufs) b.state = BufState::App;
    m_Queued.clear();
    m_Done.clear();
}

int UvcNode::SetFormat(v4l2_format* fmt) {
    int err;
    if (!is_output(fmt->type)) return Fail(EINVAL);
    if (TakeFault(UVCGADGET_FAIL_S_FMT, &err)) return Fail(err);
    // Buffer lengths come from sizeimage, so the format is fixed while buffers exist. Requesting 0
    // buffers frees it.
    if (!m_Bufs.empty()) return Fail(EBUSY);
    v4l2_pix_format& pix = fmt->fmt.pix;
    // The limit keeps the default size within 32 bits: 8192 x 8192 x 2 is 134217728.
    if (pix.width == 0 || pix.height == 0 || pix.width > 8192 || pix.height > 8192) return Fail(EINVAL);
    m_Format.width = pix.width;
    m_Format.height = pix.height;
    m_Format.pixelformat = pix.pixelformat;
    m_Format.field = V4L2_FIELD_NONE;
    m_Format.bytesperline = pix.pixelformat == V4L2_PIX_FMT_YUYV ? pix.width * 2 : 0;
    m_Format.sizeimage = pix.sizeimage ? pix.sizeimage : default_image_size(m_Format);
    // The program gets back the format as stored, including the sizes filled in here.
    pix = m_Format;
    return 0;
}

// Reports waiting events as an exceptional condition and finished buffers as writable, the latter
// only while streaming.
int UvcNode::WaitConditions() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    int ready = 0;
    if (!m_Events.empty()) ready |= BOARD_WAIT_EXCEPT;
    if (m_Streaming && !m_Done.empty()) ready |= BOARD_WAIT_WRITE;
    return ready;
}

// Returns false when the type is not subscribed and queues nothing, so the caller must keep the
// record and try again.
bool UvcNode::QueueEvent(uint32_t type, const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!Subscribed(type)) return false;
        v4l2_event ev = {};
        ev.type = type;
        memcpy(ev.u.data, data, std::min(size, sizeof ev.u.data));
        ev.sequence = m_EventSequence++;
        clock_gettime(CLOCK_MONOTONIC, &ev.timestamp);
        if (type == UVC_EVENT_SETUP) {
            usb_ctrlrequest req;
            memcpy(&req, ev.u.data, sizeof req);
            // Stored under the same lock that queues the event, so the program cannot answer this
            // request before its limit is in place.
            m_SetupLength = le16toh(req.wLength);
        }
        m_Events.push_back(ev);
    }
    board_device_notify();
    return true;
}

bool UvcNode::TakeAnswer(uvc_request_data* answer) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Answers.empty()) return false;
    *answer = m_Answers.front();
    m_Answers.pop_front();
    ++m_AnswersSent;
    return true;
}

bool UvcNode::TakeFrame(uint32_t* fcc, std::vector<uint8_t>* bytes) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // All four conditions must hold, so buffers queued early stay queued until a connected
        // host streams.
        if (!m_Streaming || !m_HostStreaming || !m_HostConnected || m_Queued.empty()) return false;
        uint32_t index = m_Queued.front();
        m_Queued.pop_front();
        Buf& b = m_Bufs[index];
        bytes->resize(b.bytesused);
        // The bytes are copied out, which lets the buffer count as done before the host has
        // received them. A short read gives a shorter frame, and a failed one an empty frame.
        ssize_t got = pread(m_File.get(), bytes->data(), b.bytesused, b.offset);
        if (got < 0) got = 0;
        bytes->resize(static_cast<size_t>(got));
        *fcc = m_Format.pixelformat;
        b.sequence = m_FrameSequence++;
        b.state = BufState::Done;
        m_Done.push_back(index);
    }
    board_device_notify();
    return true;
}

void UvcNode::SetHostStreaming(bool on) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_HostStreaming = on;
}

// Called both when a host arrives and when it goes. Events already queued for the program are
// kept.
void UvcNode::SetHostConnected(bool on) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_HostConnected = on;
    // A new host hears nothing meant for the last one.
    m_HostStreaming = false;
    m_Answers.clear();
}

// The link calls this after a frame's last chunk, so a frame cut off by a lost connection is not
// counted.
void UvcNode::NoteFrameSent() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_FramesSent;
}

// Replaces an earlier plan for the same fault instead of adding to it; a count of 0 cancels it.
void UvcNode::FailNext(uvcgadget_fault fault, int count, int err) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Faults[fault] = count;
    m_FaultErr[fault] = err;
}

void UvcNode::GrantBuffers(unsigned max) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Takes effect at the next RequestBuffers; buffers already granted stay.
    m_MaxBuffers = max;
}

void UvcNode::SetOutput(bool output) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Output = output;
}

void UvcNode::GetState(uvcgadget_host_state* out) {
    // One lock covers the whole copy, so the fields belong to the same moment.
    std::lock_guard<std::mutex> lock(m_Mutex);
    out->installed = true;
    out->id = m_Id;
    out->host_connected = m_HostConnected;
    out->streaming = m_Streaming;
    out->buffers = static_cast<unsigned>(m_Bufs.size());
    out->buffer_length = m_Bufs.empty() ? 0 : m_Bufs[0].length;
    out->width = m_Format.width;
    out->height = m_Format.height;
    out->pixelformat = m_Format.pixelformat;
    out->sizeimage = m_Format.sizeimage;
    out->subscribed = m_Subscribed;
    out->frames_sent = m_FramesSent;
    out->answers_sent = m_AnswersSent;
}

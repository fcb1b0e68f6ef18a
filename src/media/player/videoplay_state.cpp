// The player state and its queues: creating and closing one playback's state, the packet
// and frame queues, and the release of picture handles.

#include "media/player/videoplay_state.h"

#include "board/clock.h"
#include "framework/api/api.h"
#include "media/player/media_input.h"
#include "media/player/videoplay.h"
#include "media/programming_error.h"
#include "rga/rga.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/log.h>
}

namespace videoplay {

// Builds and tears down one playback's state and carries packets and decoded frames between its
// threads. Packets enter a queue stamped with its serial and are fetched blocking; a flush marker
// raises that serial, so a consumer can tell what came before it from what came after. Decoded
// frames pass through fixed rings: the writer peeks a slot, fills it and pushes, the reader peeks
// and then calls next. A ring waits on its own condition but watches its packet queue's abort
// flag, so ending a wait takes packet_queue_abort and then frame_queue_signal. vpu_player_main
// starts the read thread last, and stream_close joins it before freeing anything.
std::atomic<double> play_video_start{0};
std::atomic<bool> play_video_switch{false};
std::atomic<int> play_video_stream{0};

PlayerOptions& options() {
    static PlayerOptions o;
    return o;
}

// Each store is atomic by itself, not the set: a thread reading meanwhile can see some options
// reset and others not yet.
void reset_states() {
    PlayerOptions& o = options();
    o.g_max_cache_size = 0x100000;
    o.speed = 1;
    o.pre_speed = 1;
    o.seek_by_bytes = -1;
    o.framedrop = -1;
    o.infinite_buffer = -1;
    o.decoder_reorder_pts = -1;
    o.autoexit = 1;
    o.loop = 1;
    o.start_time = AV_NOPTS_VALUE;
    o.duration = AV_NOPTS_VALUE;
    o.av_sync_type = AV_SYNC_AUDIO_MASTER;
    o.audio_disable = 0;
    o.video_disable = 0;
    o.display_disable = 0;
    o.show_mode = SHOW_MODE_VIDEO;
    o.genpts = 0;
}

void post_event(int id, intptr_t param) { api_send_msg(id, TYPE_BROADCAST, param, 0); }

double now_seconds() { return double(board_mono_ns()) / 1e9; }

// The flush marker: an empty packet whose data pointer is its own address, so that no
// packet of a file can look like it.
AVPacket* flush_packet() {
    // Built once, on the first call, and kept for the life of the process. Its size stays 0, and
    // the data pointer is an identity that must never be dereferenced as payload.
    static AVPacket* marker = [] {
        AVPacket* p = av_packet_alloc();
        MEDIA_REQUIRE(p);
        p->data = reinterpret_cast<uint8_t*>(p);
        return p;
    }();
    return marker;
}

// Compares data pointers, not packet addresses, because packet_queue_get copies just the marker's
// data pointer into the caller's packet.
bool is_flush_packet(const AVPacket* pkt) { return pkt && pkt->data == flush_packet()->data; }

// --- packet queue ---

int packet_queue_init(PacketQueue* q) {
    q->first_pkt = q->last_pkt = nullptr;
    q->nb_packets = 0;
    q->size = 0;
    q->serial = 0;
    // Puts and gets are refused until packet_queue_start clears this.
    q->abort_request = 1;
    return 0;
}

// Under the queue's lock. The flush marker is queued as an empty entry that keeps its
// data pointer; every other packet's reference moves into the entry.
static int packet_queue_put_private(PacketQueue* q, AVPacket* pkt) {
    if (q->abort_request) return -1;
    MyAVPacketList* entry = new (std::nothrow) MyAVPacketList;
    if (!entry) return -1;
    entry->pkt = av_packet_alloc();
    if (!entry->pkt) {
        delete entry;
        return -1;
    }
    // Moving the marker's reference would blank the one shared marker, so only its pointer is
    // copied. The serial rises before the entry is stamped, so the marker already carries the new
    // one: from serial 0, the first marker and the packets after it get 1, the next marker 2.
    if (is_flush_packet(pkt)) {
        entry->pkt->data = pkt->data;
        q->serial++;
    } else {
        av_packet_move_ref(entry->pkt, pkt);
    }
    entry->serial = q->serial;
    if (!q->last_pkt)
        q->first_pkt = entry;
    else
        q->last_pkt->next = entry;
    q->last_pkt = entry;
    q->nb_packets++;
    // packet_queue_get must subtract exactly this sum, or the count drifts. A marker adds only the
    // entry's size.
    q->size += entry->pkt->size + int(sizeof(*entry));
    q->cond.notify_one();
    return 0;
}

int packet_queue_put(PacketQueue* q, AVPacket* pkt) {
    int ret;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        ret = packet_queue_put_private(q, pkt);
    }
    // A refused packet is released here, so callers need no cleanup of their own. The marker is
    // left out because an unref would clear its data pointer, and it would no longer be
    // recognised.
    if (ret < 0 && !is_flush_packet(pkt)) av_packet_unref(pkt);
    return ret;
}

// Queues an empty packet, which libavcodec takes as the end of the stream. Whether the put
// succeeded or not, the local packet is blank afterwards, so only its shell is left to free.
int packet_queue_put_nullpacket(PacketQueue* q, int stream_index) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return -1;
    pkt->data = nullptr;
    pkt->size = 0;
    pkt->stream_index = stream_index;
    int ret = packet_queue_put(q, pkt);
    av_packet_free(&pkt);
    return ret;
}

static void free_entry(MyAVPacketList* entry) {
    // The marker's data pointer is not a buffer of the packet: only the record goes.
    if (is_flush_packet(entry->pkt)) entry->pkt->data = nullptr;
    av_packet_free(&entry->pkt);
    delete entry;
}

// Drops the entries but leaves serial and abort_request alone. Frames already decoded therefore
// still count as current until a marker is queued.
void packet_queue_flush(PacketQueue* q) {
    std::lock_guard<std::mutex> lock(q->mutex);
    for (MyAVPacketList* e = q->first_pkt; e;) {
        MyAVPacketList* next = e->next;
        free_entry(e);
        e = next;
    }
    q->first_pkt = q->last_pkt = nullptr;
    q->nb_packets = 0;
    q->size = 0;
}

void packet_queue_abort(PacketQueue* q) {
    // Taking the lock keeps the abort from falling between a getter's check and its wait, where
    // the wakeup would be lost. Queued entries stay until a flush.
    std::lock_guard<std::mutex> lock(q->mutex);
    q->abort_request = 1;
    q->cond.notify_all();
}

void packet_queue_start(PacketQueue* q) {
    std::lock_guard<std::mutex> lock(q->mutex);
    // Has to come before the put, which refuses everything while the flag is set.
    q->abort_request = 0;
    packet_queue_put_private(q, flush_packet());
}

int packet_queue_get(PacketQueue* q, AVPacket* pkt, int* serial) {
    std::unique_lock<std::mutex> lock(q->mutex);
    for (;;) {
        // Checked before the list on every round, so an aborted queue returns -1 even while
        // packets remain.
        if (q->abort_request) return -1;
        if (MyAVPacketList* e = q->first_pkt) {
            q->first_pkt = e->next;
            if (!q->first_pkt) q->last_pkt = nullptr;
            q->nb_packets--;
            // The size must be read before the move below, which resets the entry's packet.
            q->size -= e->pkt->size + int(sizeof(*e));
            // The move overwrites the target without releasing it, so whatever the caller's packet
            // still held is dropped first.
            av_packet_unref(pkt);
            if (is_flush_packet(e->pkt))
                pkt->data = e->pkt->data;
            else
                av_packet_move_ref(pkt, e->pkt);
            if (serial) *serial = e->serial;
            free_entry(e);
            return 1;
        }
        q->cond.wait(lock);
    }
}

void packet_queue_destroy(PacketQueue* q) { packet_queue_flush(q); }

// --- frame queue ---

int frame_queue_init(FrameQueue* f, PacketQueue* pktq, int max_size, int keep_last) {
    f->pktq = pktq;
    f->max_size = max_size < FRAME_QUEUE_SIZE ? max_size : FRAME_QUEUE_SIZE;
    f->keep_last = keep_last ? 1 : 0;
    f->rindex = f->windex = 0;
    f->size = 0;
    f->rindex_shown = 0;
    // Set before the allocations, so that frame_queue_destory also cleans up a ring whose set-up
    // failed halfway.
    f->ready = true;
    for (int i = 0; i < f->max_size; ++i) {
        if (!(f->queue[i].frame = av_frame_alloc())) return AVERROR(ENOMEM);
    }
    return 0;
}

void free_image_from_vpu(image_handle handle) {
    if (!handle) return;
    vpu_image_release(handle);
    free(handle);
}

void free_picture(Frame* vp) {
    free_image_from_vpu(vp->vpu_mem_handle);
    // Cleared so that a second call, or the ring's destruction, does not release the same handle
    // again.
    vp->vpu_mem_handle = nullptr;
}

void frame_queue_destory(FrameQueue* f) {
    if (!f->ready) return;
    for (Frame& vp : f->queue) {
        av_frame_free(&vp.frame);
        free_picture(&vp);
    }
    f->ready = false;
}

void frame_queue_signal(FrameQueue* f) {
    // The abort flag changes under the packet queue's mutex, not this one. Passing through this
    // lock makes sure that a waiter either sees the flag or is already asleep when the notify
    // comes.
    std::lock_guard<std::mutex> lock(f->mutex);
    f->cond.notify_all();
}

// Waits for a free slot and returns it without reserving it: the same slot comes back until
// frame_queue_push. The kept frame counts in size, so a ring of 3 holds at most 2 unread frames
// once one has been shown.
Frame* frame_queue_peek_writable(FrameQueue* f) {
    std::unique_lock<std::mutex> lock(f->mutex);
    f->cond.wait(lock, [f] { return f->size < f->max_size || f->pktq->abort_request; });
    if (f->pktq->abort_request) return nullptr;
    return &f->queue[f->windex];
}

void frame_queue_push(FrameQueue* f) {
    // Only the writer uses windex, so it moves outside the lock. The slot must be complete by now,
    // because raising size hands it to the reader.
    if (++f->windex == f->max_size) f->windex = 0;
    std::lock_guard<std::mutex> lock(f->mutex);
    f->size++;
    f->cond.notify_all();
}

Frame* frame_queue_peek_readable(FrameQueue* f) {
    std::unique_lock<std::mutex> lock(f->mutex);
    f->cond.wait(lock, [f] { return f->size - f->rindex_shown > 0 || f->pktq->abort_request; });
    if (f->pktq->abort_request) return nullptr;
    // Skips the kept frame and wraps: rindex 2 with one shown in a ring of 3 gives slot 0.
    return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

Frame* frame_queue_peek(FrameQueue* f) { return &f->queue[(f->rindex + f->rindex_shown) % f->max_size]; }

// Does not wait or check; the slot holds an unread frame only if at least two remain.
Frame* frame_queue_peek_next(FrameQueue* f) { return &f->queue[(f->rindex + f->rindex_shown + 1) % f->max_size]; }

Frame* frame_queue_peek_last(FrameQueue* f) { return &f->queue[f->rindex]; }

void frame_queue_next(FrameQueue* f) {
    // The first call only marks the frame as shown and frees no slot. With three frames queued, it
    // leaves size 3 and 2 remaining; the second call empties slot 0 and leaves size 2 and 1
    // remaining.
    if (f->keep_last && !f->rindex_shown) {
        f->rindex_shown = 1;
        return;
    }
    // The slot's picture handle has gone its own way (shown or released) before this.
    av_frame_unref(f->queue[f->rindex].frame);
    if (++f->rindex == f->max_size) f->rindex = 0;
    std::lock_guard<std::mutex> lock(f->mutex);
    f->size--;
    f->cond.notify_all();
}

int frame_queue_nb_remaining(FrameQueue* f) { return f->size - f->rindex_shown; }

// --- the state ---

static int decode_interrupt_cb(void* ctx) { return static_cast<VideoState*>(ctx)->abort_request.load(); }

VideoState* vpu_player_main(const char* filename) {
    // Creates the marker before any thread of this playback exists.
    flush_packet();
    VideoState* is = new (std::nothrow) VideoState();
    if (!is) return nullptr;
    const PlayerOptions& o = options();
    // Each step runs only if those before it succeeded; stream_close copes with whatever was left
    // undone.
    bool ok = (is->filename = strdup(filename)) != nullptr;
    ok = ok && frame_queue_init(&is->pictq, &is->videoq, VIDEO_PICTURE_QUEUE_SIZE, 1) >= 0;
    ok = ok && frame_queue_init(&is->sampq, &is->audioq, SAMPLE_QUEUE_SIZE, 1) >= 0;
    ok = ok && packet_queue_init(&is->videoq) >= 0 && packet_queue_init(&is->audioq) >= 0;
    if (ok) {
        init_clock(&is->vidclk, &is->videoq.serial);
        init_clock(&is->audclk, &is->audioq.serial);
        init_clock(&is->extclk, nullptr);
        is->audio_clock_serial = -1;
        is->audio_volume = 128;
        is->muted = 0;
        is->av_sync_type = o.av_sync_type.load();
        // Before the read thread starts: a file it cannot open stores its own action, which
        // nothing may overwrite afterwards.
        is->action = VIDEOPLAY_ACTION_FORWARD;
        if (get_playback_mute() || (o.av_sync_type == AV_SYNC_AUDIO_MASTER && o.audio_disable))
            is->av_sync_type = AV_SYNC_VIDEO_MASTER;
        int err = pthread_create(&is->read_tid, thread_attr(), read_thread, is);
        if (err != 0) {
            av_log(nullptr, AV_LOG_FATAL, "CreateThread(): %s\n", strerror(err));
            // A failed pthread_create leaves the id undefined, and stream_close joins any id that
            // is not 0.
            is->read_tid = 0;
            ok = false;
        }
    }
    if (!ok) {
        stream_close(is);
        av_log(nullptr, AV_LOG_FATAL, "Failed to initialize VideoState!\n");
        fprintf(stderr, "Quit\n");
        return nullptr;
    }
    return is;
}

// The interrupt callback the read thread installs on its input.
AVIOInterruptCB interrupt_callback_of(VideoState* is) { return AVIOInterruptCB{decode_interrupt_cb, is}; }

void stream_close(VideoState* is) {
    // Comes before the join: decode_interrupt_cb reports this flag, which ends a blocking read
    // that would otherwise hold up the join.
    is->abort_request = 1;
    if (is->read_tid) pthread_join(is->read_tid, nullptr);
    is->read_tid = 0;
    if (is->audio_stream >= 0) stream_component_close(is, is->audio_stream);
    if (is->video_stream >= 0) stream_component_close(is, is->video_stream);
    packet_queue_destroy(&is->videoq);
    packet_queue_destroy(&is->audioq);
    // The picture queue too: a file without video never opened the component that
    // destroys it.
    frame_queue_destory(&is->pictq);
    frame_queue_destory(&is->sampq);
    // All picture handles go back before the delete below, which destroys the state's own
    // MppDecoder.
    free_image_from_vpu(is->pre_pic);
    is->pre_pic = nullptr;
    AVFormatContext* ic = is->ic.exchange(nullptr);
    media_input_close(&ic);
    free(is->filename);
    if (is->rga_fd > 0) rk_rga_close(is->rga_fd);
    delete is;
}

void do_exit(VideoState* is) {
    if (is) stream_close(is);
    fprintf(stderr, "Quit\n");
}

}  // namespace videoplay

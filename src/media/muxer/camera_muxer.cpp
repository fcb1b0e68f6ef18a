#include "media/muxer/camera_muxer.h"

#include "board/clock.h"
#include "board/shell.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>

namespace {
constexpr const char* kReadyOff = "echo false > /sys/bus/platform/drivers/vexmora/vexmora.21/ready";

// A writer with nothing to do (its file is full and its stop is on the way, or an event
// file waits for the previous job to hand over the queue) waits this long per round
// instead of spinning.
constexpr int kIdleWaitMs = 5;
// A final stop that hands the queue to the writer gives up once the writer has taken
// nothing for this long.
constexpr int kHandOverStallMs = 200;

void release(EncodedPacket* pkt) {
    if (pkt) pkt->unref();
}
}  // namespace

void mux_processor_reset(MuxProcessor* p) {
    if (p->held_dat) av_packet_free(&p->held_dat);
    for (auto& e : p->early) av_packet_free(&e.second);
    *p = MuxProcessor();
}

CameraMuxer::CameraMuxer() {
    run_func = muxer_process;
    empty_packet = new EncodedPacket();
}

CameraMuxer::~CameraMuxer() {
    printf("func: %s, delete %p\n", "~CameraMuxer", static_cast<void*>(this));
    stop_all_jobs();
    MEDIA_REQUIRE(!global_processor.av_format_context);
    mux_processor_reset(&global_processor);
    free_packet_list();
    while (std::unique_ptr<Message<MUXER_MSG_ID>> msg = getMessage())
        if (msg->GetID() == MUXER_START) free(msg->arg1);
    release(empty_packet);
}

void CameraMuxer::stop_all_jobs() {
    write_enable.store(false);
    if (no_async) return;   // no threads; an output still open is the caller's error
    {
        // Wake a writer that waits for packets, so that it sees writing disabled.
        std::lock_guard<std::mutex> lock(packet_list_mutex);
        packet_list_cond.notify_all();
    }
    sync_jobs_complete();
}

bool CameraMuxer::init_subtitle_stream(MuxProcessor*) { return false; }

int CameraMuxer::init() {
    run_func = muxer_process;
    return 0;
}

void CameraMuxer::set_encoder(BaseEncoder* video, BaseEncoder* audio, BaseEncoder* cif) {
    v_encoder = video;
    a_encoder = audio;
    cif_encoder = cif;
}

void CameraMuxer::set_out_format(const char* fmt) { snprintf(format, sizeof format, "%s", fmt ? fmt : ""); }

bool CameraMuxer::timelapse_condition(bool collision) {
    if (collision) return false;
    const SysNandParam* nand = getNandConfig();
    return (nand->parkTimelapse && isOperParking()) || (nand->qel && isOperDrive());
}

std::string CameraMuxer::current_file() const {
    std::lock_guard<std::mutex> lock(m_FileMutex);
    return m_CurrentFile;
}

void CameraMuxer::set_current_file(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_FileMutex);
    m_CurrentFile = path;
}

// ---- Jobs

int CameraMuxer::init_uri(const char* uri, int rate, int collision) {
    video_sample_rate = rate;
    MEDIA_REQUIRE(msg_queue.Empty());
    if (!no_async) {
        std::lock_guard<std::mutex> lock(packet_list_mutex);
        if (!packet_list) packet_list = new PacketList();
    }
    if (uri) {
        // The muxer's own copy, whatever its length: a name is never cut short.
        char* copy = strdup(uri);
        if (!copy) {
            fprintf(stderr, "malloc 128B failed, no memory!\n");
            return -1;
        }
        ++m_JobSeq;
        msg_queue.Push(std::make_unique<Message<MUXER_MSG_ID>>(
            MUXER_START, HIGH_PRIORITY, copy, reinterpret_cast<void*>(static_cast<intptr_t>(collision)),
            reinterpret_cast<void*>(static_cast<intptr_t>(m_JobSeq))));
    }
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    max_video_num = no_async ? -1 : 2 * rate;
    m_PacedRate = rate > 0 ? rate : kDefaultFrameRate;
    return 0;
}

int CameraMuxer::start_new_job(pthread_attr_t* attr) {
    std::lock_guard<std::mutex> lock(w_tidlist_mutex);
    MEDIA_REQUIRE(!msg_queue.Empty() && write_tid == 0);
    if (no_async) return start_sync_job();
    if (!run_func) return 0;
    reap_threads();
    bool was_enabled = write_enable.exchange(true);
    m_JobFailed.store(false);
    set_current_file("");
    // Joinable whatever the caller's attributes say: every job thread is joined exactly
    // once, by sync_jobs_complete or by a later start.
    pthread_attr_t own;
    pthread_attr_init(&own);
    pthread_attr_setdetachstate(&own, PTHREAD_CREATE_JOINABLE);
    size_t stack = 0;
    if (attr && pthread_attr_getstacksize(attr, &stack) == 0 && stack >= static_cast<size_t>(PTHREAD_STACK_MIN))
        pthread_attr_setstacksize(&own, stack);
    pthread_t tid;
    int err = pthread_create(&tid, &own, run_func, this);
    pthread_attr_destroy(&own);
    if (err != 0) {
        write_enable.store(was_enabled);
        printf("%s create writefile pthread err\n", "start_new_job");
        // The start stays queued otherwise, and the next job's init_uri would find it.
        if (auto msg = msg_queue.TryPopFront()) free(msg->arg1);
        return -1;
    }
    printf("created muxer tid: 0x%lx\n", static_cast<unsigned long>(tid));
    write_tid = tid;
    m_CurrentJob = m_JobSeq;
    w_tid_list.push_back(tid);
    return 0;
}

int CameraMuxer::start_sync_job() {
    std::unique_ptr<Message<MUXER_MSG_ID>> msg = msg_queue.TryPopFront();
    MEDIA_REQUIRE(msg && msg->GetID() == MUXER_START);
    std::string uri = static_cast<char*>(msg->arg1);
    free(msg->arg1);
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    mux_processor_reset(&global_processor);
    if (init_muxer_processor(&global_processor) != 0 || muxer_write_header(global_processor.av_format_context, uri) != 0) {
        deinit_muxer_processor(&global_processor);
        global_processor.av_format_context = nullptr;
        return -1;
    }
    set_current_file(uri);
    processor_ready.store(true);
    return 0;
}

void CameraMuxer::stop_current_job() {
    std::unique_lock<std::mutex> lock(w_tidlist_mutex);
    if (write_tid == 0) {
        if (no_async) {
            lock.unlock();
            stop_sync_job();
        }
        return;
    }
    printf("exit_id : %d\n", exit_id);
    pthread_t tid = write_tid;
    write_tid = 0;
    // Only the current job's own thread can acknowledge; a finishing earlier job in the
    // list never will.
    if (!thread_alive(tid)) return;
    if (exit_id == MUXER_FLUSH_EXIT) hand_over_unsignalled();
    StopAck ack;
    // The marker, queued after the message, wakes a writer that waits for packets and
    // tells it where its file ends; arg2 says that there is one.
    bool marker = has_packet_list();
    auto msg = std::make_unique<Message<MUXER_MSG_ID>>(exit_id, MID_PRIORITY, &ack, marker ? &ack : nullptr, nullptr);
    const Message<MUXER_MSG_ID>* sent = msg.get();
    msg_queue.Push(std::move(msg));
    if (marker) queue_marker(m_CurrentJob);
    // The thread may also end without reading the message (its output failed to open
    // just now): then nobody acknowledges, and the message must not stay queued.
    w_tid_cond.wait(lock, [&] { return ack.done || !thread_alive(tid); });
    if (!ack.done) {
        msg_queue.Take(sent);
        remove_markers(m_CurrentJob);
    }
}

void CameraMuxer::stop_sync_job() {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    if (global_processor.av_format_context) {
        muxer_write_tailer(global_processor.av_format_context);
        deinit_muxer_processor(&global_processor);
    }
    mux_processor_reset(&global_processor);
    global_processor_cond.notify_all();
}

void CameraMuxer::sync_jobs_complete() {
    if (no_async) {
        std::unique_lock<std::mutex> lock(packet_list_mutex);
        global_processor_cond.wait(lock, [&] { return !global_processor.av_format_context; });
        return;
    }
    std::unique_lock<std::mutex> lock(w_tidlist_mutex);
    while (!w_tid_list.empty()) {
        printf("~~ %s: %d\n", __func__, __LINE__);
        pthread_t tid = w_tid_list.front();
        printf("b, tid: 0x%lx\n", static_cast<unsigned long>(tid));
        w_tid_cond.wait(lock, [&] { return !thread_alive(tid); });
        printf("video write thread num: %d\n", static_cast<int>(w_tid_list.size()));
    }
    printf("video write thread num 00\n");
    std::list<pthread_t> ended;
    ended.swap(m_EndedTids);
    lock.unlock();
    for (pthread_t tid : ended) pthread_join(tid, nullptr);
}

void CameraMuxer::remove_wtid(pthread_t tid) {
    std::lock_guard<std::mutex> lock(w_tidlist_mutex);
    size_t before = w_tid_list.size();
    w_tid_list.remove(tid);
    if (w_tid_list.size() != before) m_EndedTids.push_back(tid);
    w_tid_cond.notify_all();
}

bool CameraMuxer::thread_alive(pthread_t tid) const {
    return std::find(w_tid_list.begin(), w_tid_list.end(), tid) != w_tid_list.end();
}

// Joins the job threads that have ended (they only have their return left to run).
// Called with w_tidlist_mutex held.
void CameraMuxer::reap_threads() {
    for (pthread_t tid : m_EndedTids) pthread_join(tid, nullptr);
    m_EndedTids.clear();
}

std::unique_ptr<Message<CameraMuxer::MUXER_MSG_ID>> CameraMuxer::getMessage() { return msg_queue.TryPopFront(); }

void CameraMuxer::acknowledge(void* ack) {
    std::lock_guard<std::mutex> lock(w_tidlist_mutex);
    static_cast<StopAck*>(ack)->done = true;
    w_tid_cond.notify_all();
}

// ---- The queue

bool CameraMuxer::has_packet_list() {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    return packet_list != nullptr;
}

void CameraMuxer::queue_marker(int job_id) {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    if (!packet_list) return;
    empty_packet->ref();
    packet_list->push_back(empty_packet);
    m_MarkerJobs.push_back(job_id);
    packet_list_cond.notify_all();
}

// Takes a job's stop markers out of the queue (its thread ended before it reached them).
void CameraMuxer::remove_markers(int job_id) {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    if (!packet_list) {
        m_MarkerJobs.clear();
        return;
    }
    size_t index = 0;
    for (auto it = packet_list->begin(); it != packet_list->end();) {
        if (!is_marker(*it)) {
            ++it;
            continue;
        }
        if (m_MarkerJobs[index] == job_id) {
            release(*it);
            it = packet_list->erase(it);
            m_MarkerJobs.erase(m_MarkerJobs.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            ++it;
            ++index;
        }
    }
    packet_list_cond.notify_all();
}

// A job takes packets only when no earlier job still has packets queued before its stop
// marker: what was dispatched before a split belongs to the old file.
bool CameraMuxer::may_pop(int job_id) const {
    return job_id == 0 || m_MarkerJobs.empty() || m_MarkerJobs.front() == job_id;
}

void CameraMuxer::push_packet(EncodedPacket* pkt) {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    if (max_video_num <= 0) {
        if (processor_ready.load()) {
            pkt->ref();
            muxer_write_free_packet(&global_processor, pkt);
        }
        return;
    }
    if (!write_enable.load() || !packet_list) return;
    if (video_packet_num > max_video_num) {
        if (format[0])
            printf("write packet is so slow, %s, paket_list size: %d, video num: %d\n", class_name,
                   static_cast<int>(packet_list->size()), video_packet_num);
        // Whole groups of pictures go, never single frames inside one: from the head up to
        // the second main key frame met. Stop markers stay where they are.
        int keys = 0;
        for (auto it = packet_list->begin(); it != packet_list->end();) {
            EncodedPacket* head = *it;
            if (is_marker(head)) {
                ++it;
                continue;
            }
            if (head->type == VIDEO_PACKET && (head->av_pkt.flags & AV_PKT_FLAG_KEY) && ++keys == 2) break;
            if (head->type == VIDEO_PACKET) --video_packet_num;
            release(head);
            it = packet_list->erase(it);
        }
    }
    pkt->ref();
    packet_list->push_back(pkt);
    if (pkt->type == VIDEO_PACKET) ++video_packet_num;
    if (wakes_writer(pkt)) packet_list_cond.notify_all();
}

// While a job records at its frame rate, the writer is woken once per main-camera frame, not
// per packet: what is queued between two main frames (the data record, the rear camera's
// frame, the sound) is taken with the next one, an idle core woken three or four times a
// frame costing more than the writing. The writer's own sleep is bounded by a frame and a
// quarter (see wait_pop_packet), so no packet waits longer when a main frame is late. Where
// main frames come far apart (low frame rate, time-lapse) or an event file drains its
// window one packet per wake-up, every packet wakes the writer. Stops, markers and the
// queue's hand-over wake it on their own. Called with packet_list_mutex held.
bool CameraMuxer::wakes_writer(const EncodedPacket* pkt) {
    if (pkt->type != VIDEO_PACKET && writer_paced_by_frames()) {
        m_Unsignalled = true;
        return false;
    }
    m_Unsignalled = false;
    return true;
}

bool CameraMuxer::writer_paced_by_frames() const {
    return !collision_state.load() && !timelapse_file.load() && !main_frames_sparse();
}

int64_t CameraMuxer::writer_sleep_ns() const { return board_host_ns(5 * 1000000000LL / (4 * m_PacedRate)); }

// A final stop drops what is still queued. What was queued since the writer was last woken
// is handed to it first, so that waking it per frame loses nothing at a stop: the stop
// waits while the writer takes the queue, and gives up on a writer that has taken nothing
// for a while (held up by the card, it would have left those packets queued either way).
void CameraMuxer::hand_over_unsignalled() {
    std::unique_lock<std::mutex> lock(packet_list_mutex);
    if (!m_Unsignalled || !packet_list) return;
    // The queue is taken from its head: once the writer has taken as many as it holds now,
    // everything queued before the stop has been written (or dropped by the queue's limit).
    const uint64_t until = m_Popped + packet_list->size();
    auto handed_over = [&] { return !packet_list || packet_list->empty() || m_Popped >= until || !write_enable.load(); };
    m_HandOverWaited = true;
    packet_list_cond.notify_all();
    for (uint64_t seen = m_Popped; !handed_over(); seen = m_Popped) {
        packet_list_cond.wait_for(lock, std::chrono::milliseconds(kHandOverStallMs),
                                  [&] { return handed_over() || m_Popped != seen; });
        if (m_Popped == seen && !handed_over()) break;
    }
    m_HandOverWaited = false;
}

void CameraMuxer::requeue_packet(EncodedPacket* pkt) {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    if (!packet_list) {
        release(pkt);
        return;
    }
    packet_list->push_front(pkt);
    if (pkt->type == VIDEO_PACKET) ++video_packet_num;
}

bool CameraMuxer::queue_handed_over(int job_id) {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    return may_pop(job_id);
}

EncodedPacket* CameraMuxer::wait_pop_packet(bool wait, int job_id) {
    std::unique_lock<std::mutex> lock(packet_list_mutex);
    // A job still writing the end of its file finds the queue gone when the next job's
    // final stop dropped it; for anyone else a missing queue is an error.
    MEDIA_REQUIRE(packet_list || job_id != 0);
    auto ready = [&] {
        return !packet_list || (!packet_list->empty() && may_pop(job_id)) || !write_enable.load();
    };
    if (!ready()) {
        if (!wait) return nullptr;
        // Woken once per main frame, the writer also looks by itself when none has come
        // for a frame and a quarter, for what was queued without waking it.
        while (!ready()) {
            if (writer_paced_by_frames())
                packet_list_cond.wait_for(lock, std::chrono::nanoseconds(writer_sleep_ns()));
            else
                packet_list_cond.wait(lock);
        }
    }
    if (!packet_list || packet_list->empty() || !may_pop(job_id)) return nullptr;
    EncodedPacket* pkt = packet_list->front();
    packet_list->pop_front();
    ++m_Popped;
    if (packet_list->empty()) m_Unsignalled = false;
    if (m_HandOverWaited) packet_list_cond.notify_all();
    if (is_marker(pkt)) {
        m_MarkerJobs.pop_front();
        packet_list_cond.notify_all();
    } else if (pkt->type == VIDEO_PACKET) {
        --video_packet_num;
    }
    return pkt;
}

void CameraMuxer::release_list(PacketList* list) {
    for (EncodedPacket* pkt : *list) release(pkt);
    list->clear();
}

void CameraMuxer::clear_packet_list() {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    if (!packet_list) return;
    for (auto it = packet_list->begin(); it != packet_list->end();) {
        if (is_marker(*it)) {
            ++it;
            continue;
        }
        release(*it);
        it = packet_list->erase(it);
    }
    video_packet_num = 0;
}

void CameraMuxer::free_packet_list() {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    if (!packet_list) return;
    if (!packet_list->empty())
        printf("in %s, remain %u packets\n", "free_packet_list", static_cast<unsigned>(packet_list->size()));
    release_list(packet_list);
    delete packet_list;
    packet_list = nullptr;
    video_packet_num = 0;
    m_MarkerJobs.clear();
    m_Unsignalled = false;
}

void CameraMuxer::set_packet_list(PacketList* new_list, PacketList** old_list) {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    if (old_list) *old_list = packet_list;
    packet_list = new_list;
    m_MarkerJobs.clear();
    video_packet_num = 0;
    m_Unsignalled = false;
    if (new_list)
        for (EncodedPacket* pkt : *new_list)
            if (pkt->type == VIDEO_PACKET && !is_marker(pkt)) ++video_packet_num;
    packet_list_cond.notify_all();
}

void CameraMuxer::set_video_packet_num(int num) {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    video_packet_num = num;
}

int CameraMuxer::get_video_packet_num() {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    return video_packet_num;
}

int CameraMuxer::get_packet_num() {
    std::lock_guard<std::mutex> lock(packet_list_mutex);
    return packet_list ? static_cast<int>(packet_list->size()) : 0;
}

// ---- The writer thread

int CameraMuxer::start_job(MuxProcessor* p, Message<MUXER_MSG_ID>* msg) {
    bool collision = msg->arg2 != nullptr;
    p->job_id = static_cast<int>(reinterpret_cast<intptr_t>(msg->arg3));
    p->collision_file = collision;
    p->timelapse = timelapse_condition(collision);
    timelapse_file.store(p->timelapse);
    collision_state.store(collision);
    collision_file.store(collision);
    isp_video_frames.store(0);
    std::string uri = static_cast<char*>(msg->arg1);
    free(msg->arg1);
    msg->arg1 = nullptr;
    if (init_muxer_processor(p) != 0 || muxer_write_header(p->av_format_context, uri) != 0) return -1;
    p->header_written = true;
    if (m_IndexFlush.load()) p->index = Mp4Index::create(p->av_format_context, kReservedMoovSize);
    set_current_file(uri);
    int f = get_video_encoder()->GetConfig().video_config.frame_rate;
    if (isOperParking() && !collision)
        max_isp_video_frames.store(f * parameter_get_timelapse_recodetime());
    else
        max_isp_video_frames.store(f * parameter_get_recodetime());
    drop_none_keyframe();
    processor_ready.store(true);
    run_recording.store(true);
    return 0;
}

// A stopped job writes, into its own file, everything that was queued before its stop:
// the next file then begins with what came after the switch (the forced key frame).
void CameraMuxer::write_until_marker(MuxProcessor* p) {
    p->closing = true;
    for (;;) {
        EncodedPacket* pkt = wait_pop_packet(true, p->job_id);
        if (!pkt) break;   // writing disabled: the muxer is going away
        if (is_marker(pkt)) {
            release(pkt);
            break;
        }
        muxer_write_collision_packet(p, pkt, false);
    }
}

// Writes the trailer once and releases the output.
void CameraMuxer::finish_output(MuxProcessor* p) {
    if (!p->av_format_context) return;
    if (p->header_written) {
        flush_ordered(p);
        muxer_write_tailer(p->av_format_context);
        p->header_written = false;
    }
    deinit_muxer_processor(p);
    p->av_format_context = nullptr;
}

void* CameraMuxer::muxer_process(void* arg) {
    CameraMuxer* m = static_cast<CameraMuxer*>(arg);
    MuxProcessor proc;
    prctl(PR_SET_NAME, "muxer_process", 0, 0, 0);
    printf("%s run muxer_process\n", m->class_name);
    bool marker_seen = false;
    while (m->write_enable.load()) {
        std::unique_ptr<Message<MUXER_MSG_ID>> msg = m->getMessage();
        if (msg) {
            printf("muxer msg msg_id: %d\n\n", msg->GetID());
            bool end = true;
            switch (msg->GetID()) {
            case MUXER_START:
                end = false;
                if (m->start_job(&proc, msg.get()) != 0) {
                    m->write_enable.store(false);
                    m->m_JobFailed.store(true);
                    end = true;
                }
                break;
            case MUXER_NORMAL_EXIT:
                m->collision_state.store(false);
                m->collision_file.store(false);
                m->run_recording.store(false);
                m->processor_ready.store(false);
                m->isp_video_frames.store(0);
                m->acknowledge(msg->arg1);
                if (msg->arg2 && !marker_seen) m->write_until_marker(&proc);
                m->muxer_write_collision_packet(&proc, nullptr, true);
                m->finish_output(&proc);
                break;
            case MUXER_FLUSH_EXIT: {
                m->collision_state.store(false);
                m->collision_file.store(false);
                m->run_recording.store(false);
                m->processor_ready.store(false);
                m->isp_video_frames.store(0);
                PacketList* old = nullptr;
                m->set_packet_list(nullptr, &old);
                MEDIA_REQUIRE(old);
                m->release_list(old);
                delete old;
                board_system(kReadyOff);
                m->finish_output(&proc);
                m->acknowledge(msg->arg1);
                break;
            }
            case MUXER_IMMEDIATE_EXIT:
                m->acknowledge(msg->arg1);
                // What is queued stays for the next job, which may take it at once.
                m->remove_markers(proc.job_id);
                m->finish_output(&proc);
                break;
            default:
                MEDIA_REQUIRE(0);
            }
            if (end) break;
            continue;
        }
        if (!m->run_recording.load()) {
            // The file is full and its stop is on the way.
            std::unique_lock<std::mutex> lock(m->packet_list_mutex);
            m->packet_list_cond.wait_for(lock, std::chrono::nanoseconds(board_host_ns(kIdleWaitMs * 1000000LL)));
            continue;
        }
        bool draining = m->collision_state.load();
        EncodedPacket* pkt = draining ? m->pop_packet(proc.job_id) : m->wait_pop_packet(true, proc.job_id);
        if (pkt && m->is_marker(pkt)) {
            // This job's stop marker: its exit message is queued ahead of it.
            marker_seen = true;
            release(pkt);
            continue;
        }
        m->muxer_write_collision_packet(&proc, pkt, false);
        if (!pkt && draining && m->collision_state.load()) {
            // The event file waits for the previous job to hand over the queue.
            std::unique_lock<std::mutex> lock(m->packet_list_mutex);
            m->packet_list_cond.wait_for(lock, std::chrono::nanoseconds(board_host_ns(kIdleWaitMs * 1000000LL)));
        }
    }
    m->finish_output(&proc);
    int job = proc.job_id;
    mux_processor_reset(&proc);
    if (job) m->remove_markers(job);
    pthread_t self = pthread_self();
    m->remove_wtid(self);
    printf("exit muxer thread 0x%x\n", static_cast<unsigned>(self));
    return nullptr;
}

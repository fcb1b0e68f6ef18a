// The recorder's command queue and its senders. Commands are polled by the frame thread;
// a waiting sender sleeps on its own condition until the frame thread has run its command,
// and gives up (taking the command back) once the recorder has run no frame step for a
// while, so that a camera that stopped delivering frames never hangs its callers.

#include "media/encode_handler/encode_handler.h"

#include "board/clock.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace {
// A waiting sender looks at the recorder's progress this often (virtual milliseconds).
constexpr int kProgressPollMs = 50;

// Only waiting senders put a condition into arg3.
CommandWaiter* waiter_of(const Message<EncoderMessageID>& msg) {
    return msg.arg3 ? static_cast<CommandWaiter*>(msg.arg2) : nullptr;
}

void* as_arg(intptr_t v) { return reinterpret_cast<void*>(v); }
}  // namespace

// Ends the wait of a command's sender; nothing for a command without one.
void do_notify(void* mutex, void* cond, int result) {
    if (!mutex) return;
    MEDIA_REQUIRE(cond);
    CommandWaiter* w = static_cast<CommandWaiter*>(mutex);
    std::lock_guard<std::mutex> lock(w->mtx);
    w->done = true;
    w->result = result;
    static_cast<std::condition_variable*>(cond)->notify_one();
}

int EncodeHandler::send_message(EncoderMessageID id, void* arg1, void* arg2, void* arg3, bool sync,
                                FuncBefWaitMsg* call_func) {
    std::unique_ptr<Message<EncoderMessageID>> msg(new (std::nothrow)
                                                       Message<EncoderMessageID>(id, MID_PRIORITY, arg1, arg2, arg3));
    if (!msg) {
        printf("no memory! %s : %d\n", "send_message", __LINE__);
        return -1;
    }
    if (!sync) {
        msg_queue->Push(std::move(msg));
        return 0;
    }
    MEDIA_REQUIRE(arg2 && arg3);
    CommandWaiter* w = static_cast<CommandWaiter*>(arg2);
    std::unique_lock<std::mutex> lock(w->mtx);
    msg_queue->Push(std::move(msg));
    if (call_func && call_func->func_) call_func->func_(call_func->arg_);

    // Give up only when no frame step has started or run for the whole bound: at least
    // kSenderStallMs of host time, whatever the clock's scale.
    const int64_t stall_ns = static_cast<int64_t>(kSenderStallMs * 1000000.0 * std::max(1.0, board_time_scale()));
    uint64_t seen = m_FrameSteps.load();
    int64_t last_progress = board_mono_ns();
    while (!w->done) {
        w->cond.wait_until(lock, board_deadline_ms(kProgressPollMs));
        if (w->done) break;
        uint64_t steps = m_FrameSteps.load();
        if (steps != seen || m_InStep.load()) {
            seen = steps;
            last_progress = board_mono_ns();
            continue;
        }
        if (board_mono_ns() - last_progress < stall_ns) continue;
        // Take the command back unless the frame thread has it in hand already; then it
        // will signal soon, and this sender must still be there to hear it.
        lock.unlock();
        auto taken = msg_queue->TakeIf([w](const Message<EncoderMessageID>& m) { return m.arg2 == w && m.arg3; });
        lock.lock();
        if (!taken.empty()) {
            printf("command %d not run: the camera delivers no frames\n", id);
            return -1;
        }
        w->cond.wait(lock, [w] { return w->done; });
    }
    return w->result;
}

bool EncodeHandler::remove_message_of_id(EncoderMessageID id, void (*release_func)(Message<EncoderMessageID>*)) {
    auto taken = msg_queue->TakeIf([id](const Message<EncoderMessageID>& m) { return m.GetID() == id; });
    for (auto& msg : taken) {
        if (release_func) release_func(msg.get());
        if (msg->GetID() == ENCODE_DISPATCH && msg->arg1) static_cast<EncodedPacket*>(msg->arg1)->unref();
        // A cancelled command's sender learns that it did not run.
        if (CommandWaiter* w = waiter_of(*msg)) do_notify(w, &w->cond, -1);
    }
    return !taken.empty();
}

int EncodeHandler::send_waiting(EncoderMessageID id, void* arg1, FuncBefWaitMsg* call_func) {
    CommandWaiter w;
    return send_message(id, arg1, &w, &w.cond, true, call_func);
}

int EncodeHandler::send_encoder_start() {
    if (remove_message_of_id(STOP_ENCODE)) return 0;
    return send_message(START_ENCODE, nullptr, nullptr, nullptr, false);
}

int EncodeHandler::send_encoder_stop() {
    if (remove_message_of_id(START_ENCODE)) return 0;
    return send_waiting(STOP_ENCODE, as_arg(1));
}

int EncodeHandler::send_encoder_dispatch(EncodedPacket* pkt) {
    if (!pkt) return -1;
    // The queued command keeps the packet alive until it runs or is discarded.
    pkt->ref();
    if (send_message(ENCODE_DISPATCH, pkt, nullptr, nullptr, false) != 0) {
        pkt->unref();
        return -1;
    }
    return 0;
}

int EncodeHandler::send_encoder_cif_start() {
    if (remove_message_of_id(STOP_ENCODE_CIF)) return 0;
    return send_waiting(START_ENCODE_CIF, as_arg(1));
}

int EncodeHandler::send_encoder_cif_stop() {
    if (remove_message_of_id(START_ENCODE_CIF)) return 0;
    return send_waiting(STOP_ENCODE_CIF, as_arg(1));
}

int EncodeHandler::send_encoder_usb_start() {
    if (remove_message_of_id(STOP_ENCODE_USB)) return 0;
    return send_waiting(START_ENCODE_USB, as_arg(1));
}

int EncodeHandler::send_encoder_usb_stop() {
    if (remove_message_of_id(START_ENCODE_USB)) return 0;
    return send_waiting(STOP_ENCODE_USB, as_arg(1));
}

int EncodeHandler::send_cache_data_start(int cache_duration, FFAudioEncoder* audio_enc) {
    return send_message(START_CACHE, as_arg(cache_duration), audio_enc, nullptr, false);
}

int EncodeHandler::send_cache_data_stop() {
    if (remove_message_of_id(START_CACHE)) return 0;
    return send_waiting(STOP_CACHE, nullptr);
}

int EncodeHandler::send_record_file_start(FFAudioEncoder* audio_enc) {
    return send_message(START_RECODEFILE, audio_enc, nullptr, nullptr, false);
}

int EncodeHandler::send_next_record_start() {
    return send_message(START_NEXT_RECODEFILE, nullptr, nullptr, nullptr, false);
}

int EncodeHandler::send_record_file_stop(FuncBefWaitMsg* call_func) {
    if (remove_message_of_id(START_RECODEFILE)) return 0;
    return send_waiting(STOP_RECODEFILE, as_arg(1), call_func);
}

int EncodeHandler::send_record_file_switch() {
    return send_message(STOP_RECODEFILE, nullptr, as_arg(1), nullptr, false);
}

int EncodeHandler::send_save_cache_start() {
    return send_message(START_SAVE_CACHE, nullptr, nullptr, nullptr, false);
}

int EncodeHandler::send_save_cache_stop() {
    if (remove_message_of_id(START_SAVE_CACHE)) return 0;
    return send_waiting(STOP_SAVE_CACHE, nullptr);
}

int EncodeHandler::send_collision_start(int type) {
    return send_message(START_COLLISION, as_arg(type), nullptr, nullptr, false);
}

int EncodeHandler::send_attach_user_mdprocessor(VPUMDProcessor* p, MDAttributes* attr) {
    return send_message(ATTACH_USER_MDP, p, attr, nullptr, false);
}

int EncodeHandler::sync_detach_user_mdprocessor(VPUMDProcessor* p) {
    if (remove_message_of_id(ATTACH_USER_MDP)) return 0;
    return send_waiting(DETACH_USER_MDP, p);
}

int EncodeHandler::send_rate_change(VPUMDProcessor* p, int low_frame_rate) {
    return send_message(RECORD_RATE_CHANGE, p, as_arg(low_frame_rate), nullptr, false);
}

int EncodeHandler::send_gen_idr_frame() { return send_message(GEN_IDR_FRAME, nullptr, nullptr, nullptr, false); }

int EncodeHandler::reset_video_bit_rate() {
    return send_message(RESET_RECORD_BITRATE, nullptr, nullptr, nullptr, false);
}

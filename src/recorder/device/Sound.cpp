/*
 * Plays prompts from a queue on a thread of its own. Senders append a record under m_ContentsMutex
 * and signal; the thread holds m_QueueMutex for a pass, takes records from the front and plays
 * them outside the contents lock, so an append does not wait for a sound to end. Where both
 * mutexes are held, m_QueueMutex is taken first, an order that new code must keep to avoid a
 * deadlock.
 */
#include "recorder/device/Sound.h"

#include "framework/base/LockGuard.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "media/audio/sound_player/audioplay.h"
#include "recorder/device/bounded_index.h"
#include "recorder/recorder_hooks.h"

#include <cstddef>
#include <cstdio>
#include <mutex>

namespace {
constexpr const char* kPath = "vexmora/device/Sound";
constexpr size_t kPromptPathSize = 128;
constexpr int kPassWaitMs = 250;
constexpr int kSpeakerLevels = 5;   // the levels 0 to 4 of the speaker volume
constexpr int kAdasVolumes[] = {0, 40, 60, 80};
constexpr int kHotVolume = 80;
constexpr int kManufactureVolume = 100;

// The key-tone volume a kind plays at, or -1 for the kinds that keep the current one.
int volume_of_kind(SND_TYPE type) {
    switch (type) {
    case SND_HOT:
        return kHotVolume;
    case SND_MANUFACTURE:
        return kManufactureVolume;
    case SND_ADAS: {
        constexpr size_t n = sizeof kAdasVolumes / sizeof kAdasVolumes[0];
        return kAdasVolumes[bounded_index(getSysParam()->adasSound, n, n - 1)];
    }
    default:
        return -1;
    }
}

// The prompt's file in the GUI's language folder. false when it would not fit the buffer:
// a cut path could name another file.
bool prompt_path(const String& name, char (&out)[kPromptPathSize]) {
    int n = snprintf(out, sizeof out, "/vexmora/res/%s/wav/%s", GetLanguageStr(), name.c_str());
    // snprintf returns the full length without the terminator, so 127 characters is the longest
    // path that fits and a result of 128 already means a cut one.
    if (n < 0 || static_cast<size_t>(n) >= sizeof out) {
        DBG_ERROR(kPath, "prompt path of %s does not fit %zu bytes", name.c_str(), kPromptPathSize);
        return false;
    }
    return true;
}
}  // namespace

bool CSound::m_flag = false;
CSound* CSound::m_pSound = nullptr;

CSound* CSound::get() {
    static std::once_flag once;
    std::call_once(once, [] {
        m_pSound = new CSound();
        m_flag = true;
    });
    return m_pSound;
}

CSound::CSound() { OnCreate(); }

CSound::~CSound() {
    OnDestroy();
    bufSoundRemoveAll();
}

int CSound::OnCreate() {
    CThread::OnCreate();
    SetClassname("vexmora/device/Sound");
    return 0;
}

void CSound::OnDestroy() { CThread::OnDestroy(); }

int CSound::OnInit() { return CThread::OnInit(); }

int CSound::OnExit() {
    // Wakes a pass that is waiting; otherwise it would sleep out the rest of its 250 ms before Run
    // looks at m_bQuit again.
    m_Signal.Signal();
    return CThread::OnExit();
}

void CSound::Run() {
    while (!m_bQuit) Process(kPassWaitMs);
    // A prompt queued after the last pass took its records, before the stop, still plays.
    CLockGuard pass(m_QueueMutex);
    PlayQueued();
}

void CSound::Process(int ms) {
    CLockGuard pass(m_QueueMutex);
    // Send signals without holding the queue mutex, so a signal can fall between two passes and
    // wake nobody. The queue is therefore looked at after a timeout too, which limits the delay of
    // such a prompt to ms.
    m_Signal.Wait(&m_QueueMutex, static_cast<unsigned>(ms));
    PlayQueued();
}

void CSound::PlayQueued() {
    // TakeFront copies the record out and drops its lock before Play starts, so prompts appended
    // during playback are found by the next turn of the loop.
    _SNDMsg msg;
    while (TakeFront(&msg)) Play(msg.name, msg.type);
}

void CSound::Append(const char* name, SND_TYPE type) {
    {
        CLockGuard contents(m_ContentsMutex);
        m_Queue.push_back(_SNDMsg{String(name), type});
    }
    m_Signal.Signal();
}

bool CSound::TakeFront(_SNDMsg* out) {
    CLockGuard contents(m_ContentsMutex);
    if (m_Queue.empty()) return false;
    out->name = m_Queue.front().name;
    out->type = m_Queue.front().type;
    m_Queue.pop_front();
    return true;
}

void CSound::Send(String name, SND_TYPE type) {
    if (getSysStatus()->manufacture) return;
    Append(name.c_str(), type);
}

void CSound::Click() {
    // The lock is free while the thread sits in its wait, so a click gets in then and fails only
    // while a pass is at work.
    if (!m_QueueMutex.TryLock()) return;
    if (getSysParam()->sndTouch && Environment::m_ThermalLCDMode.load() == 0) Append("touch.wav", SND_TOUCH);
    m_QueueMutex.Unlock();
}

void CSound::Manufacture(String name) {
    if (!m_QueueMutex.TryLock()) return;
    Append(name.c_str(), SND_MANUFACTURE);
    m_QueueMutex.Unlock();
}

int CSound::Play(String name, SND_TYPE type) {
    char path[kPromptPathSize];
    if (!prompt_path(name, path)) return -1;
    const int volume = volume_of_kind(type);
    if (volume < 0) {
        audio_sync_play(path);
        return 0;
    }
    // With a user volume of 60, a SND_HOT prompt stores 80, plays, still finds 80 and puts 60
    // back. If the user picked 40 meanwhile, the comparison fails and 40 is kept.
    const int before = parameter_get_key_tone_volume();
    parameter_save_key_tone_volume(volume);
    audio_sync_play(path);
    // A volume the user chose while the prompt played stays.
    if (parameter_get_key_tone_volume() == volume) parameter_save_key_tone_volume(before);
    return 0;
}

int CSound::PlayAlone(String name) {
    char path[kPromptPathSize];
    if (!prompt_path(name, path)) return -1;
    audio_sync_play(path);
    return 0;
}

int CSound::Volume(int level) {
    return parameter_volume_control(static_cast<int>(bounded_index(level, kSpeakerLevels, 0)));
}

void CSound::bufSoundRemoveAll() {
    CLockGuard contents(m_ContentsMutex);
    m_Queue.clear();
}

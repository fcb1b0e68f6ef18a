#pragma once
// What the tasks' tests share: a reader of what the tasks post to a queue, a recorder of the
// prompts played (the media engine's sound-file player is replaced in these binaries), the
// runner's log, and the settings and operating state set back to the device's defaults.

#include "framework/base/MsgQueue.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TestRoot;

struct Posted {
    int command;
    intptr_t p[4];
};

// Reads the queue of a task key as the task would; what it reads is kept in order.
class QueueProbe {
public:
    explicit QueueProbe(int key);   // empties the queue first
    // Reads what waits now and returns everything read so far.
    const std::vector<Posted>& all();
    // Reads until a message matching arrives, at most ms of host time. True when one did.
    bool wait_for(const std::function<bool(const Posted&)>& match, int ms = 10000);
    bool wait_notify(int id, int ms = 10000);   // CMD_NOTIFY with p0 id
    // The event ids of the CMD_NOTIFY messages read so far, in order.
    std::vector<int> notify_ids();
    void clear() { m_Seen.clear(); }

private:
    bool read_one();
    CMsgQueue m_Queue;
    std::vector<Posted> m_Seen;
};

// Prompt names played so far (queued ones and PlayAlone's), in order; taking clears them.
std::vector<std::string> take_played_prompts();
// While set, the player calls this with each prompt name before it returns.
void set_prompt_hook(std::function<void(const std::string&)> hook);

// The runner's command lines since the last call, in order.
std::vector<std::string> take_shell_lines(const TestRoot& root);
// The event log's lines (tag and text, without the time stamp) since the last call.
std::vector<std::string> take_event_log(const TestRoot& root);

// The settings and the operating state of a fresh start: ignition on, the stores'
// defaults, every flag the tasks read cleared.
void reset_task_state();

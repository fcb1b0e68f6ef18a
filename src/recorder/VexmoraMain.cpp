/*
 * Holds the one main task in a file-level pointer, from its creation and start until its deletion.
 */
#include "recorder/VexmoraMain.h"

#include "framework/helper/Debug.h"
#include "recorder/tasks/MainTask.h"
#include "recorder/tasks/TaskCommands.h"

#include <new>

namespace {
constexpr const char* kPath = "vexmora/tasks/VexmoraMain";

// Set once, on the main thread, during the desktop's creation.
CMainTask* pMainTask = nullptr;
}  // namespace

int VexmoraMain() {
    pMainTask = new (std::nothrow) CMainTask(TASK_KEY_MAIN);
    if (!pMainTask) {
        DBG_ERROR(kPath, "Cannot allocate CMainTask");
        return -1;
    }
    // The pointer is already stored when the thread starts, so GetMainTask works from there.
    pMainTask->Start(0, 0);
    return 0;
}

CMainTask* GetMainTask() { return pMainTask; }

void DeleteMainTask() {
    delete pMainTask;
    pMainTask = nullptr;
}

/*
 * Binds the condition's wait to the same object's own mutex.
 */
#include "framework/base/Sync.h"

CSync::CSync() {
    CMutex::SetClassname("Sync");
    CCondition::SetClassname("Sync");
}

int CSync::Wait(unsigned ms) { return CCondition::Wait(static_cast<CMutex*>(this), ms); }

#pragma once
// A mutex and a condition used together: lock, wait on the own condition, unlock. The caller
// holds the lock around Wait, as with CCondition. Not copyable.

#include "framework/base/Condition.h"
#include "framework/base/Mutex.h"

class CSync : public CMutex, public CCondition {
public:
    CSync();
    ~CSync() override = default;

    // The same as CCondition::Wait on the own mutex; ms 0 waits without limit.
    int Wait(unsigned ms);

    const char* GetClassname() const { return CMutex::GetClassname(); }
};

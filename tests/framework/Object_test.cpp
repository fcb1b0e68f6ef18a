/*
 * Pins down which class name an object reports and how often set-up and tear-down run along a
 * class hierarchy. The two counting classes call OnCreate in each constructor and OnDestroy in
 * each destructor, and every override calls its parent's version first, so the base steps run more
 * than once for a leaf. The last test compares the names of the framework's own classes.
 */
#include "framework/base/Object.h"

#include "framework/base/Application.h"
#include "framework/base/Condition.h"
#include "framework/base/LockGuard.h"
#include "framework/base/Message.h"
#include "framework/base/MsgQueue.h"
#include "framework/base/String.h"
#include "framework/base/Sync.h"
#include "framework/base/Task.h"
#include "framework/helper/ThreadEx.h"

#include <gtest/gtest.h>

#include <string>

namespace {
class CountingBase : public CObject {
public:
    // During construction a virtual call reaches the override of the level being built, so this
    // runs the base version even for a leaf, whose constructor sets its own name afterwards.
    CountingBase() { OnCreate(); }
    ~CountingBase() override { OnDestroy(); }
    int OnCreate() override {
        CObject::OnCreate();
        ++m_BaseSetUps;
        SetClassname("vexmora/test/Base");
        return 0;
    }
    void OnDestroy() override {
        CObject::OnDestroy();
        m_Log += "base;";
    }
    int m_BaseSetUps = 0;
    // Static, because the log is read after the object that wrote it is gone.
    static std::string m_Log;
};
std::string CountingBase::m_Log;

class CountingLeaf : public CountingBase {
public:
    CountingLeaf() { OnCreate(); }
    ~CountingLeaf() override { OnDestroy(); }
    int OnCreate() override {
        CountingBase::OnCreate();
        SetClassname("vexmora/test/Leaf");
        return 0;
    }
    void OnDestroy() override {
        CountingBase::OnDestroy();
        m_Log += "leaf;";
    }
};
}  // namespace

TEST(Object, MostDerivedNameWinsAndSetUpRunsPerLevel) {
    {
        CountingLeaf leaf;
        EXPECT_STREQ(leaf.GetClassname(), "vexmora/test/Leaf");
        // Once from the base constructor and once more through the leaf's OnCreate.
        EXPECT_EQ(leaf.m_BaseSetUps, 2);
        // A null name is ignored and the previous one stays.
        leaf.SetClassname(nullptr);
        EXPECT_STREQ(leaf.GetClassname(), "vexmora/test/Leaf");
        CountingBase::m_Log.clear();
    }
    // The leaf's OnDestroy (base first, then leaf), then the base level's own.
    EXPECT_EQ(CountingBase::m_Log, "base;leaf;base;");
}

TEST(Object, FrameworkClassesCarryTheirPaths) {
    CObject object;
    CMessage message;
    CMsgQueue queue;
    CTask task;
    CApplication application;
    String text;
    CMutex mutex;
    CCondition condition;
    CSync sync;
    CLockGuard guard(mutex);
    CThreadEx ex(nullptr);
    struct Case { const char* got; const char* want; };
    const Case cases[] = {
        {object.GetClassname(), "vexmora/base/Object"},
        {message.GetClassname(), "vexmora/base/Message"},
        {queue.GetClassname(), "vexmora/base/MsgQueue"},
        {task.GetClassname(), "vexmora/base/Task"},
        {application.GetClassname(), "vexmora/base/Application"},
        {text.GetClassname(), "vexmora/base/String"},
        {mutex.GetClassname(), "vexmora/base/Mutex"},
        {condition.GetClassname(), "Condition"},
        {sync.GetClassname(), "Sync"},
        {guard.GetClassname(), "LockGuard"},
        {ex.GetClassname(), "vexmora/base/Thread"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.got, c.want);
}

#pragma once
// The base of the main task: a CTask that only forwards its hooks, and whose OnMessage
// answers -1 for a null message.

#include "framework/base/Task.h"

class CApplication : public CTask {
public:
    CApplication();                  // no key yet: the owner calls SetMsgQueue
    explicit CApplication(int key);
    ~CApplication() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    int OnWork() override;
    void OnIdle() override;
    int OnMessage(const CMessage* msg) override;
};

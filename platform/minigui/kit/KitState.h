#pragma once
// The kit's shared state: windows, the z-order of main windows, thread queues, timers, pointer
// capture, hooks and window classes, behind one lock. Every public kit call takes the lock for
// a short look-up or change and releases it before calling a window procedure, so a thread
// never waits for another thread's procedure except inside SendMessage.
// The state is created once and never destroyed (threads may end after static destruction).

#include "kit/KitTimer.h"
#include "kit/KitWindow.h"
#include "kit/ThreadQueue.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct CWindowClass {
    std::string name;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    gal_pixel bkColor = 0;
};

class CKitState {
public:
    static CKitState& Get();
    CKitState(const CKitState&) = delete;
    CKitState& operator=(const CKitState&) = delete;

    std::mutex lock;

    // ---- everything below is guarded by lock ----
    std::unordered_map<HWND, std::shared_ptr<CKitWindow>> windows;
    std::vector<HWND> mains;                  // bottom first
    std::vector<CKitTimer> timers;
    std::vector<std::weak_ptr<CThreadQueue>> queues;
    std::shared_ptr<CThreadQueue> desktopQueue;   // the InitGUI thread's
    std::map<std::string, CWindowClass> classes;   // lower-case names
    HWND capture = 0;
    HWND active = 0;
    HWND registeredMain = 0;
    MSGHOOK mouseHook = nullptr;
    void* mouseHookContext = nullptr;
    MSGHOOK keyHook = nullptr;
    void* keyHookContext = nullptr;
    std::string defaultRenderer = "classic";
    uint64_t nextSerial = 1;
    uint64_t generation = 1;   // advanced by TerminateGUI; older thread queues are dropped
    bool running = false;

    CKitWindow* Find(HWND hwnd) const;
    std::shared_ptr<CKitWindow> FindShared(HWND hwnd) const;
    HWND NewHandle();
    // The calling thread's queue, made on first use.
    std::shared_ptr<CThreadQueue> CurrentQueue();
    // The queue that serves hwnd: the window's owner, or the desktop's for HWND_DESKTOP.
    std::shared_ptr<CThreadQueue> QueueOf(HWND hwnd);
    const CWindowClass* FindClass(const std::string& name) const;

    // Geometry of a window inside its main window's surface.
    CKitWindow* MainOf(CKitWindow* win) const;
    POINT OriginInMain(const CKitWindow* win) const;       // client (0,0) in surface coords
    RECT VisibleInMain(const CKitWindow* win) const;       // clipped by every ancestor
    bool VisibleChain(const CKitWindow* win) const;        // the window and its ancestors shown
    bool EnabledChain(const CKitWindow* win) const;
    RECT ScreenRectOfMain(const CKitWindow* main) const { return main->rect; }

    // Marks part of a window (client coordinates; the whole client for null) as needing paint,
    // with the windows drawn over it (descendants, later siblings) and, for a transparent
    // control, the parent beneath it. Wakes the owner.
    void Invalidate(CKitWindow* win, const RECT* rc, bool erase);
    // The descendants and later siblings over rc of win (client coordinates).
    void InvalidateAbove(CKitWindow* win, const RECT& rc);
    // The first window of q, parents before children, that needs painting; null for none.
    CKitWindow* NextToPaint(const CThreadQueue* q);

    void Wake(const std::shared_ptr<CThreadQueue>& q) const;
    // Forgets a window and its descendants (timers, capture, focus); returns their handles.
    void Unlink(CKitWindow* win, std::vector<std::shared_ptr<CKitWindow>>* removed);

    // The calling thread is ending: its queue stops, pending sends to it fail.
    void ThreadEnded(const std::shared_ptr<CThreadQueue>& q);
    // TerminateGUI: every window, timer and queue is dropped.
    void Reset();

private:
    CKitState() = default;
    void InvalidateDown(CKitWindow* win, const RECT& rc, bool erase);
    void Collect(CKitWindow* win, const CThreadQueue* q, CKitWindow** found);
    HWND m_NextHandle = 0x1000;
};

// Unlocks the kit for a call into a procedure and locks it again afterwards.
class CKitUnlock {
public:
    explicit CKitUnlock(std::unique_lock<std::mutex>& held) : m_Held(held) { m_Held.unlock(); }
    ~CKitUnlock() { m_Held.lock(); }
    CKitUnlock(const CKitUnlock&) = delete;
    CKitUnlock& operator=(const CKitUnlock&) = delete;

private:
    std::unique_lock<std::mutex>& m_Held;
};

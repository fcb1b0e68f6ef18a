#pragma once
// The screen: composes the visible main windows, bottom to top, into the display engine's
// screen surface and tells the engine which rectangle changed. It also keeps the video layer
// and the UI colour key that a composed snapshot shows through, and the screen-state query.

#include "minigui/gal.h"

#include <cstdint>
#include <mutex>
#include <vector>

class CScreen {
public:
    static CScreen& Get();
    CScreen(const CScreen&) = delete;
    CScreen& operator=(const CScreen&) = delete;

    void Attach(GAL_VideoDevice* device);
    void Detach();
    int Width();
    int Height();

    // Recomposes rc (screen coordinates). The caller must not hold the kit's lock.
    void Compose(const RECT& rc);
    // While held, nothing is composed into the screen surface (engines copying it, snapshots).
    void HoldStill() { m_Still.lock(); }
    void ReleaseStill() { m_Still.unlock(); }
    std::vector<uint16_t> Pixels();

    void SetVideoLayer(const uint16_t* pixels, int width, int height);
    void SetColorKey(uint16_t key565, bool enable);
    bool GetColorKey(uint16_t* key565);
    void SetStateQuery(int (*query)(void));
    bool ScreenOn();
    int Snapshot(const char* hostPath, int mode);
    void SetSnapshotHook(int (*hook)(const char* hostDir));
    int SnapshotRequest(const char* hostDir);

private:
    CScreen() = default;
    void Store(int x, int y, uint16_t c);

    std::mutex m_Still;   // taken before m_Lock
    std::mutex m_Lock;
    int (*m_SnapshotHook)(const char*) = nullptr;
    GAL_VideoDevice* m_Device = nullptr;
    std::vector<uint16_t> m_Video;
    bool m_KeyOn = false;
    uint16_t m_Key = 0;
    int (*m_StateQuery)(void) = nullptr;
};

// The kit's input layer: the engine table and the start and end of the chosen engine.

#include "kit/InputThread.h"
#include "minigui/ial.h"
#include "minigui/minigui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Holds a small table of input engines and runs at most one of them. mg_InitIAL picks an engine by
// name, lets its init fill g_Input with callbacks, then hands that INPUT and the signal descriptor
// to the input thread. mg_TerminateIAL stops the thread before it ends the engine, since the
// thread works through the engine's callbacks. g_IalLock covers the table and g_Running
// throughout.
BOOL kit_dummy_input_init(INPUT* input, const char* mdev, const char* mtype);
void kit_dummy_input_term(void);
BOOL kit_console_input_init(INPUT* input, const char* mdev, const char* mtype);
void kit_console_input_term(void);

namespace {

// An empty id marks a free slot. The 17 bytes hold the 16 characters that IAL_RegisterEngine
// allows plus the terminator.
struct CEngine {
    char id[17] = "";
    BOOL (*init)(INPUT*, const char*, const char*) = nullptr;
    void (*term)(void) = nullptr;
};

constexpr int kMaxEngines = 8;
std::mutex g_IalLock;
CEngine g_Engines[kMaxEngines];
bool g_Seeded = false;
INPUT g_Input;
const CEngine* g_Running = nullptr;

// Runs with g_IalLock held, before the first registration or start, so the built-in engines take
// slots 0 to 2 and five slots stay free for others.
void Seed() {
    if (g_Seeded) return;
    g_Seeded = true;
    snprintf(g_Engines[0].id, sizeof g_Engines[0].id, "dummy");
    g_Engines[0].init = kit_dummy_input_init;
    g_Engines[0].term = kit_dummy_input_term;
    // "auto" on this host is the same in-memory queue.
    snprintf(g_Engines[1].id, sizeof g_Engines[1].id, "auto");
    g_Engines[1].init = kit_dummy_input_init;
    g_Engines[1].term = kit_dummy_input_term;
    snprintf(g_Engines[2].id, sizeof g_Engines[2].id, "console");
    g_Engines[2].init = kit_console_input_init;
    g_Engines[2].term = kit_console_input_term;
}

}  // namespace

int IAL_RegisterEngine(const char* id, BOOL (*init)(INPUT*, const char*, const char*),
                       void (*term)(void)) {
    if (!id || !*id || strlen(id) > 16 || !init) return -1;
    std::lock_guard<std::mutex> held(g_IalLock);
    Seed();
    CEngine* slot = nullptr;
    for (CEngine& e : g_Engines) {
        if (strcmp(e.id, id) == 0) {
            slot = &e;
            break;
        }
        // Remembers the first free slot but keeps looking, because a later entry with the same id
        // must be replaced rather than doubled.
        if (!slot && !e.id[0]) slot = &e;
    }
    if (!slot) return -1;
    snprintf(slot->id, sizeof slot->id, "%s", id);
    slot->init = init;
    slot->term = term;
    return 0;
}

int mg_InitIAL(void) {
    extern int kit_signal_fd(void);
    std::lock_guard<std::mutex> held(g_IalLock);
    Seed();
    if (g_Running) return 0;
    // A non-empty environment variable wins over the configured name. With neither, the name stays
    // empty and the start fails.
    char name[32] = "";
    const char* env = getenv("MG_IAL_ENGINE");
    if (env && *env)
        snprintf(name, sizeof name, "%.16s", env);
    else if (GetMgEtcValue("system", "ial_engine", name, sizeof name) != ETC_OK)
        name[0] = '\0';
    char mdev[MAX_PATH + 1] = "";
    char mtype[64] = "";
    GetMgEtcValue("system", "mdev", mdev, sizeof mdev);
    GetMgEtcValue("system", "mtype", mtype, sizeof mtype);

    const CEngine* engine = nullptr;
    // The e.id[0] test keeps an empty name from matching a free slot, whose init is null.
    for (const CEngine& e : g_Engines)
        if (e.id[0] && strcmp(e.id, name) == 0) engine = &e;
    // Cleared before init, so callbacks that an engine does not provide stay null.
    memset(&g_Input, 0, sizeof g_Input);
    if (engine) {
        snprintf(g_Input.id, sizeof g_Input.id, "%s", engine->id);
        snprintf(g_Input.mdev, sizeof g_Input.mdev, "%s", mdev);
    }
    if (!engine || !engine->init(&g_Input, mdev, mtype)) {
        fprintf(stderr, "IAL: Init IAL engine failure.\n");
        return -1;
    }
    if (!CInputThread::Get().Start(&g_Input, kit_signal_fd())) {
        // init has already succeeded here, so what it opened must be given back through term.
        if (engine->term) engine->term();
        fprintf(stderr, "IAL: Init IAL engine failure.\n");
        return -1;
    }
    g_Running = engine;
    return 0;
}

void mg_TerminateIAL(void) {
    std::lock_guard<std::mutex> held(g_IalLock);
    if (!g_Running) return;
    CInputThread::Get().Stop();
    if (g_Running->term) g_Running->term();
    g_Running = nullptr;
}

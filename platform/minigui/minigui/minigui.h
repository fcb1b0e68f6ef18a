#pragma once
// Starting and ending the windowing kit, its configuration file and its resources.
// InitGUI sets up the screen (the display engine named by the configuration), the input engine
// and its thread, and the kit's signal handling: SIGINT and SIGTERM end the InitGUI thread's
// loop (the program then ends with status 0), SIGSEGV ends the process with a non-zero status,
// SIGPIPE is ignored. TerminateGUI undoes all of it, so a test may start the kit again.

#include "minigui/common.h"
#include "minigui/gdi.h"

// 0, or a negative code when the screen or the input engine cannot start.
int InitGUI(int argc, const char* argv[]);
void TerminateGUI(int rc_by_gui);

// ---- configuration (MiniGUI.cfg) -------------------------------------------------------------
// The file is the first of $MG_CFG_PATH, /vexmora/etc/MiniGUI.cfg and /etc/MiniGUI.cfg (device
// paths, under the sandbox root); without one the built-in defaults answer (the in-memory
// "dummy" engines, 480x320-16bpp). MG_GAL_ENGINE, MG_DEFAULTMODE and MG_IAL_ENGINE override
// the engine and mode choices at start-up.
#define ETC_OK 0
#define ETC_FILENOTFOUND (-1)
#define ETC_SECTIONNOTFOUND (-2)
#define ETC_KEYNOTFOUND (-3)
#define ETC_INVALIDOBJ (-6)
int GetMgEtcValue(const char* section, const char* key, char* value, int len);
int GetMgEtcIntValue(const char* section, const char* key, int* value);
// The same over any ini-shaped device file.
int GetValueFromEtcFile(const char* file, const char* section, const char* key, char* value,
                        int len);
// Forgets the cached configuration file, so that the next reading loads it again.
void ReloadMgEtc(void);

// ---- resources -------------------------------------------------------------------------------
typedef DWORD RES_KEY;
#define RES_KEY_INVALID 0

// The folder (a device path) that relative resource names are found in.
int SetResPath(const char* path);
const char* GetResPath(void);
// The key of a resource name. "./a/b.bmp", "a/b.bmp" and "<resource path>/a/b.bmp" name the
// same resource.
RES_KEY Str2Key(const char* name);
// Loads and registers a bitmap by name; a second registration only counts. TRUE when it is
// registered.
BOOL RegisterResFromFile(HDC hdc, const char* file);
// Drops one registration; the bitmap is freed with the last.
BOOL UnregisterRes(const char* file);
// The registered bitmap (BITMAP*), or null.
void* GetResource(RES_KEY key);

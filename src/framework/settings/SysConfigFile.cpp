#include "framework/settings/SysConfigFile.h"

#include "board/files.h"
#include "board/shell.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/AtomicFile.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_card.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/system/SysConfigFile";
constexpr size_t kRecordSize = sizeof(SysParam);
static_assert(kSysConfigFileSize == 4 + kRecordSize, "magic and the record");

// Saves come from the GUI, the phone link and the tasks; the lock keeps the snapshot and
// the write of one save together, so the file never goes back to an older snapshot.
std::mutex g_SaveMutex;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool cardMounted() { return fs_sdcard_get_mount() == 1; }

int rewriteFromMemory() {
    SysParam snap;
    snapshotSysParam(&snap);
    int ok = createSysFile(kSysConfigFile, &snap);
    board_system("/bin/sync");
    return ok;
}

int readFailure() {
    DBG_INFO(kPath, "failure");
    return 0;
}
}  // namespace

int loadSysConfig() {
    // No card: the folder and the file cannot be made; the settings stay those in memory.
    if (!cardMounted()) return 0;
    struct stat st;
    if (board_stat(kSysConfigDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        DBG_ERROR(kPath, "No Configs dir");
        // Searchable by everyone: a folder without x bits cannot be entered.
        board_mkdir(kSysConfigDir, 0755);
        rewriteFromMemory();
        return 0;
    }
    if (board_access(kSysConfigFile, F_OK) != 0) {
        DBG_ERROR(kPath, "No sysenv.cfg file");
        rewriteFromMemory();
        return 0;
    }
    if (readSysFile()) return 1;
    DBG_ERROR(kPath, "Read sysenv.cfg file fail");
    rewriteFromMemory();
    return 0;
}

int saveSysConfigFile() {
    std::lock_guard<std::mutex> lock(g_SaveMutex);
    sysConfigToParam(get_parameter());
    if (!cardMounted()) return 0;
    SysParam snap;
    snapshotSysParam(&snap);
    return createSysFile(kSysConfigFile, &snap);
}

int readSysFile() {
    if (!chkSysFile()) return readFailure();
    FilePtr f(board_fopen(kSysConfigFile, "rb"));
    if (!f) return readFailure();
    if (!checkMagicNum(f.get())) return readFailure();
    uint8_t buf[kRecordSize];
    if (fread(buf, 1, sizeof buf, f.get()) != sizeof buf) return readFailure();
    if (memcmp(buf, "ZOPH", 4) != 0) return readFailure();
    if (memcmp(buf + 4, "TELQ", 4) != 0) return readFailure();
    loadSysParamImage(buf);
    DBG_INFO(kPath, "success");
    return 1;
}

int createSysFile(const char* path, const void* record) {
    uint8_t image[kSysConfigFileSize];
    uint32_t magic = kSysMagicNum;
    memcpy(image, &magic, 4);
    memcpy(image + 4, record, kRecordSize);
    return writeFileAtomic(path, image, sizeof image, 0600) == 0 ? 1 : 0;
}

int chkSysFile() {
    FilePtr f(board_fopen(kSysConfigFile, "rb"));
    if (!f) return 0;
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0) return 0;
    return S_ISREG(st.st_mode) && st.st_size == kSysConfigFileSize ? 1 : 0;
}

int checkMagicNum(FILE* file) {
    uint8_t b[4];
    if (!file || fread(b, 1, 4, file) != 4) return 0;
    uint32_t magic;
    memcpy(&magic, b, 4);
    return magic == kSysMagicNum ? 1 : 0;
}

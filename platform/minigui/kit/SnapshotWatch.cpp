#include "kit/SnapshotWatch.h"

#include "board/files.h"
#include "board/root.h"
#include "minigui/host.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {
constexpr const char* kRequest = "/run/snapshot";
constexpr const char* kPicture = "/run/screen.png";
constexpr const char* kPart = "/run/.screen.png.part";
}  // namespace

int kit_snapshot_watch() {
    if (board_access(kRequest, F_OK) != 0) return 0;
    const std::string part = board_path(kPart), picture = board_path(kPicture);
    int rc = 0;
    if (part.empty() || mg_snapshot_png(part.c_str(), MG_SNAPSHOT_COMPOSED) != 0 ||
        rename(part.c_str(), picture.c_str()) != 0) {
        fprintf(stderr, "minigui: cannot write %s\n", kPicture);
        unlink(part.c_str());
        rc = -1;
    }
    board_unlink(kRequest);
    return rc;
}

/*
 * Writes the seven stored calibration numbers and the panel size as one text line to tslib's
 * calibration file, then asks a running tslib engine to load it.
 */
#include "gui/Touch.h"

#include "board/files.h"
#include "framework/settings/SysParam.h"
#include "gui/engines/ial_tslib.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void configTouch() {
    int fd = board_open("/tmp/pointercal", O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (fd < 0) {
        printf("%s: %d: open() error\n", __func__, __LINE__);
        return;
    }
    // The mode given at opening is cut by the process umask, so it is set again here.
    fchmod(fd, 0644);
    const int32_t* ts = getNandConfig()->ts;
    char line[256];
    int len = snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d %d", ts[0], ts[1], ts[2], ts[3], ts[4], ts[5],
                       ts[6], 320, 480);
    printf("%s: %d: tscalib: %s\n", __func__, __LINE__, line);
    // The newline replaces the string's end, so the line must be printed before this and written
    // by length.
    line[len++] = '\n';
    if (write(fd, line, static_cast<size_t>(len)) != len) printf("%s: %d: write() error\n", __func__, __LINE__);
    close(fd);
    // Without the tslib engine (another input engine, or none yet) there is nothing to reload.
    if (GetTsDev()) TSLibReload(GetTsDev());
}

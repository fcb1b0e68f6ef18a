/*
 * Opens the file, lets FFmpeg probe its streams, and copies out the container's length before
 * closing the input again.
 */
#include "media/player/ff_demuxer.h"

#include "media/player/media_input.h"

#include <cstdio>

int get_file_duration(const char* file_path, uint64_t* duration) {
    *duration = UINT64_MAX;
    AVFormatContext* ic = nullptr;
    if (media_input_open(&ic, file_path) < 0) {
        fprintf(stderr, "Could not open source file %s\n", file_path);
        return -1;
    }
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        fprintf(stderr, "Could not find stream information\n");
        // Unlike the failed open above, this path holds an open input and must close it.
        media_input_close(&ic);
        return -1;
    }
    if (ic->duration != AV_NOPTS_VALUE && ic->duration >= 0) {
        // Half a hundredth is added so that the truncating division below rounds: 61,996,000
        // becomes 62,001,000, printed as 00:01:02.00.
        const int64_t d = ic->duration + 5000;
        const int64_t secs = d / 1000000;
        fprintf(stderr, "%s time length: %02d:%02d:%02d.%02d\n", file_path, int(secs / 3600), int(secs / 60 % 60),
                int(secs % 60), int(d % 1000000 / 10000));
        *duration = uint64_t(d);
    }
    media_input_close(&ic);
    return 0;
}

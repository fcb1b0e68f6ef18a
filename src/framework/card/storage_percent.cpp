/*
 * Splits a card between six recording folders by a chosen share row. The card size fixes the small
 * reserves first, the row divides what remains, and the result goes two ways: as percentages into
 * vexmora_fs_storage_tbl and as file counts into the budget record. Share array, folder table and
 * budget pointers are matched by index alone, so their order must stay the same.
 */
#include "framework/card/storage_percent.h"

#include "framework/card/storage_table.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_card.h"

#include <cstdint>
#include <cstdio>

namespace {
// Percentages of the distributable space by sdcardRatio: drive, motion, time-lapse, event.
struct ShareRow {
    int drive, motion, timelapse, event;
};
// Each row adds up to 100, so its four folders share out all of the space r that the reserves
// leave.
constexpr ShareRow kShares[] = {
    {50, 40, 0, 10}, {80, 5, 0, 15}, {40, 40, 0, 20}, {20, 60, 0, 20},
    {50, 0, 40, 10}, {40, 0, 40, 20}, {20, 0, 60, 20},
};
constexpr int kShareRows = sizeof kShares / sizeof kShares[0];
// A setting beyond the table is read as the default share, as the NAND reconciliation
// bounds it; the start-up can get here before that bound was applied.
constexpr int kDefaultRatio = 2;

constexpr double kBudgetFileMiB = 160;

// Entries of the folder table in the order the shares are computed.
enum { kDrive, kMotion, kTimelapse, kEvent, kCamcoder, kKeep };

// The marks are cumulative: 51200 MiB prints both the 32GB and the 64GB text.
void print_size_marks(long long g) {
    const struct {
        long long above;
        const char* text;
    } marks[] = {
        {16384, "32GB!!!"}, {32768, "64GB!!!"}, {65536, "128GB!!!"},
        {131072, "256GB!!!"}, {262144, "512GB!!!"}, {524288, "1024GB!!!"},
    };
    for (const auto& m : marks)
        if (g > m.above) printf("%s\n", m.text);
}
}  // namespace

void convert_storage_percent() {
    int ratio = getNandConfig()->sdcardRatio;
    if (ratio < 0 || ratio >= kShareRows) ratio = kDefaultRatio;
    const ShareRow& row = kShares[ratio];

    struct statfs st;
    if (fs_card_statfs("/mnt/sdcard", &st) != 0) {
        printf("storage ratio change error\n");
        return;
    }
    // The product is formed in 64 bits before the shift to MiB: 13107200 blocks of 4096 bytes
    // would overflow 32 bits, and give 51200.
    long long g = static_cast<long long>(static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_blocks) >> 20);
    printf("total_size = %lld\n", g);
    if (g <= 0) {   // an empty answer would make every share infinite
        printf("storage ratio change error\n");
        return;
    }

    // u is 1 GiB as a percentage of the card. With 51200 MiB and ratio 2: u = 2, k = 3, o = 0.667,
    // r = 100 - 4 - 5 - 0.667 = 90.333, and drive gets 40% of that, 36.133.
    double u = 1024.0 / static_cast<double>(g) * 100.0;
    print_size_marks(g);
    double k = g <= 32768 ? u : (g <= 131072 ? 3.0 : 4.0);
    double m = u;
    // Rows 0 to 3 give time-lapse nothing, so o reserves a third of a GiB for it, enough for two
    // budget files.
    double o = ratio <= 3 ? u / 3.0 : 0.0;
    double r = 100.0 - 2.0 * u - 5.0 - o;
    printf("ratio = %.3f\n", r);

    double drive = r * row.drive / 100.0;
    double motion = r * row.motion / 100.0;
    double timelapse = r * row.timelapse / 100.0 + o;
    double event = r * row.event / 100.0;
    const double shares[vexmora_storage_path_num] = {drive, motion, timelapse, event, m, k};
    float stored[vexmora_storage_path_num];
    float sum = 0;
    for (int i = 0; i < vexmora_storage_path_num; ++i) {
        stored[i] = static_cast<float>(shares[i]);
        vexmora_fs_storage_tbl[i].storage_percent = stored[i];
        sum += stored[i];
    }

    printf("v0(drive) = %3.3f%%\n", drive);
    printf("v1(motion) = %3.3f%%\n", motion);
    printf("v2(timelapse) = %3.3f%%\n", timelapse);
    printf("v3(event) = %3.3f%%\n", event);
    printf("RATIO[%d/%3.3f]: %3.3f %3.3f %3.3f %3.3f %3.3f %3.3f\n\n", ratio, sum, stored[kDrive], stored[kMotion],
           stored[kTimelapse], stored[kEvent], stored[kCamcoder], stored[kKeep]);

    SDFileNum* budget = getRatioCalculationConfig();
    int32_t* counts[vexmora_storage_path_num] = {&budget->drive, &budget->motion, &budget->timelapse,
                                                 &budget->event, &budget->camcoder, &budget->keep};
    // On a very small card u far exceeds 100: 100 MiB with ratio 2 gives r = -2294 and drive =
    // -918, and every budget becomes -1 instead of a count.
    bool tiny = drive < -500;
    for (int i = 0; i < vexmora_storage_path_num; ++i)
        *counts[i] = tiny ? -1 : static_cast<int32_t>(shares[i] * static_cast<double>(g) / 100.0 / kBudgetFileMiB);

    printf("\r\n");
    printf("drive need file count : %d\n", budget->drive);
    printf("motion need file count : %d\n", budget->motion);
    printf("timelapse need file count : %d\n", budget->timelapse);
    printf("event need file count : %d\n", budget->event);
    printf("camcoder need file count : %d\n", budget->camcoder);
    printf("keep need file count : %d\n", budget->keep);
}

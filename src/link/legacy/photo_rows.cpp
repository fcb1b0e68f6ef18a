/*
 * Pairs the parameter store's photo size table with a row count that is 0 for a missing table or
 * negative count.
 */
#include "link/legacy/photo_rows.h"

#include <algorithm>

namespace {
constexpr int kBuiltInRows = 4;
}  // namespace

PhotoRows photo_rows() {
    const photo_param* table = parameter_get_photo_resolutions();
    int count = parameter_get_photo_resolutions_max();
    if (table == get_photo_resolutions()) count = std::min(count, kBuiltInRows);
    if (!table || count < 0) count = 0;
    return {table, count};
}

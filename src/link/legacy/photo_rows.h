#pragma once
// The photo size table as the older command layer reads it: the parameter store's table
// and its row count, bounded by the built-in table's own size when that one is in use (the
// count is a stored setting, the table is not).

#include "framework/parameter/parameter.h"

struct PhotoRows {
    const photo_param* table;   // null when there is none
    int count;
};
PhotoRows photo_rows();

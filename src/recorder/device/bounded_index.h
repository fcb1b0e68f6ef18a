#pragma once
// The entry a stored setting selects in a table: settings come from the card and the phone,
// so an index is bounded before it is looked up, and a table is never read past its end.

#include <cstddef>

// The entry an index selects in a table of count entries: above the table the last, below
// it the one given for that side.
inline size_t bounded_index(int index, size_t count, size_t below) {
    if (index < 0) return below;
    if (static_cast<size_t>(index) >= count) return count - 1;
    return static_cast<size_t>(index);
}

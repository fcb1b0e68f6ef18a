#pragma once
// What the program left on the card under a sandbox root, read as an outside reader would: a
// folder's files and the event log (mnt/sdcard/Configs/vexmora.log).

#include "support/test_root.h"

#include <string>
#include <vector>

// The names in a folder of the root, hidden ones left out, in name order; empty when it is
// missing.
std::vector<std::string> files_in(const TestRoot& root, const char* folder);
// The event log's "TAG TEXT" pairs, in order; lines without a tag and its text are
// passed over.
std::vector<std::string> event_log(const TestRoot& root);

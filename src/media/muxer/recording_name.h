#pragma once
// Recording file names begin with their start time, "YYYYMMDD-HHMMSS_...". When a name is
// already taken on the card (two files started within one second, or a clock set back),
// the recording moves to the same name one second later instead of replacing the file.

#include <string>

// The same path with the name's time stamp one second later (calendar arithmetic; the
// rest of the name is kept). 0, or -1 when the name does not begin with a stamp.
int recording_name_next_second(const std::string& path, std::string* out);

#pragma once
// A host tool's output as a test reads it (ffprobe, ffmpeg, ipcs): the caller builds
// the command line from names it made or checked itself, as the shell reads it whole.

#include <string>

// The command's standard output, "" when it could not be started.
std::string run_text(const std::string& cmd);

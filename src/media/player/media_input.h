#pragma once
// Opens a media file for reading as the players do: FFmpeg reads it through the file-system
// manager (device paths, mapped under the root), probes only the formats the system plays
// (MP4/MOV and WAV), and may open nothing else while demultiplexing: no other file and no
// address. A file on the card is outside input, so a playlist or a script dressed as a
// recording fails to open instead of leading FFmpeg elsewhere.

extern "C" {
#include <libavformat/avformat.h>
}

// The demuxers the players may use (FFmpeg's names; the MOV demuxer carries six).
extern const char kMediaInputFormats[];

// 0 with *ic open (streams not yet probed), or a negative FFmpeg error with *ic null.
int media_input_open(AVFormatContext** ic, const char* path);
// Closes the input and its reader; *ic becomes null. Harmless on null.
void media_input_close(AVFormatContext** ic);

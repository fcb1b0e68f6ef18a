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

// 0 with *ic open (streams not yet probed), or a negative FFmpeg error with *ic null. With
// interrupt, FFmpeg asks it during the open and the probing of the streams whether to give
// up (the player's close sets it); the reads of the file itself are local and never block.
int media_input_open(AVFormatContext** ic, const char* path, const AVIOInterruptCB* interrupt = nullptr);
// Closes the input and its reader; *ic becomes null. Harmless on null.
void media_input_close(AVFormatContext** ic);

#include "media/encoder/base_video_encoder.h"

int BaseVideoEncoder::EncodeOneFrame(Buffer*, Buffer*, Buffer*) { return 0; }

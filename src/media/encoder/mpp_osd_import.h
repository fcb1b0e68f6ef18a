#pragma once
// The hand-over of one frame's on-screen display to the hardware coder, shared by the
// recorder's encoder and the encoder codec: the OSD record's buf holds the address of the
// stamp's DataBuffer_t, whose memory is imported as a coder buffer for the next frame and
// put in a copy of the record sent to the coder. The import is held in *osd until the
// caller's next frame has been encoded (the caller then puts it back), so one import
// serves one frame. Each caller reports the outcome in its own words.

#include "mpp/mpp_api.h"

enum class MppOsdImport {
    kSent,            // imported and given to the coder
    kSizeZero,        // no stamp buffer, or an empty one: nothing imported
    kStillHeld,       // the previous frame's import was not put back
    kImportFailed,    // *result: the import's error
    kControlFailed,   // *result: the coder's error; the import stays held for the frame
};

MppOsdImport mpp_osd_data_import(MppCtx ctx, MppApi* mpi, MppBuffer* osd, const MppEncOSDData* data, int* result);

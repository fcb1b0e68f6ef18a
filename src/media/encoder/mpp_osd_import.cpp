// Replaces the stamp address in an OSD record with an imported coder buffer, sends the changed
// copy to the coder and returns the step that ended the hand-over.
#define MODULE_TAG "mpp_osd_import"

#include "media/encoder/mpp_osd_import.h"

#include "media/cvr_ffmpeg_shared.h"

MppOsdImport mpp_osd_data_import(MppCtx ctx, MppApi* mpi, MppBuffer* osd, const MppEncOSDData* data, int* result) {
    *result = 1;
    const DataBuffer_t* db = data ? static_cast<const DataBuffer_t*>(data->buf) : nullptr;
    if (!db || db->buf_size == 0) return MppOsdImport::kSizeZero;
    if (*osd) return MppOsdImport::kStillHeld;
    MppBufferInfo info = {};
    info.type = MPP_BUFFER_TYPE_ION;
    info.size = db->buf_size;
    info.ptr = db->vir_addr;
    info.fd = db->phy_fd;
    int ret = mpp_buffer_import(osd, &info);
    if (ret != MPP_OK) {
        *osd = nullptr;
        *result = ret;
        return MppOsdImport::kImportFailed;
    }
    // The caller's record keeps its own address in buf; only this copy carries the import.
    MppEncOSDData copy = *data;
    copy.buf = *osd;
    *result = mpi->control(ctx, MPP_ENC_SET_OSD_DATA_CFG, &copy);
    return *result == MPP_OK ? MppOsdImport::kSent : MppOsdImport::kControlFailed;
}

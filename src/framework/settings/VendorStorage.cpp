/*
 * Moves small records between memory and the vendor storage device, one numbered item per ioctl
 * request. parameter_vendor_read and parameter_vendor_write open the device anew on each call; the
 * functions below them supply an item id and a fixed size. The readers built on them accept an
 * item only at its full length. g_FlashParam caches the flashed record between calls.
 */
#include "framework/settings/VendorStorage.h"

#include "board/devreq.h"
#include "board/files.h"
#include "board/unique_fd.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/parameter.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/system/VendorStorage";
constexpr const char* kDevice = "/dev/vendor_storage";

// Clamping comes before narrowing, because a bare cast would turn -1 into 65535 and 65537 into 1.
uint16_t requestLength(int size) { return static_cast<uint16_t>(std::clamp(size, 0, kVendorMaxLen)); }

flash_param g_FlashParam;
}  // namespace

int parameter_vendor_read(int size, void* buffer, unsigned id, int* got) {
    if (got) *got = 0;
    UniqueFd fd(board_open(kDevice, O_RDWR));
    if (fd.get() < 0) {
        DBG_ERROR(kPath, "vendor_storage open fail");
        return -2;
    }
    _RK_VERDOR_REQ req;
    memset(&req, 0, sizeof req);
    req.tag = kVendorTag;
    req.id = static_cast<uint16_t>(id);
    req.len = requestLength(size);
    // The ioctl may rewrite req.len, so the requested length is kept to bound the copy: asked 4,
    // reported 16, copies 4. A shorter item still returns 0, so callers must compare got with the
    // size they expect.
    uint16_t asked = req.len;
    if (board_ioctl(fd.get(), kVendorReadRequest, &req) != 0) return -1;
    int n = std::min(req.len, asked);
    memcpy(buffer, req.data, static_cast<size_t>(n));
    if (got) *got = n;
    return 0;
}

int parameter_vendor_write(int size, const void* buffer, unsigned id) {
    UniqueFd fd(board_open(kDevice, O_RDWR));
    if (fd.get() < 0) {
        DBG_ERROR(kPath, "vendor_storage open fail");
        return -1;
    }
    _RK_VERDOR_REQ req;
    memset(&req, 0, sizeof req);
    req.tag = kVendorTag;
    req.id = static_cast<uint16_t>(id);
    req.len = requestLength(size);
    memcpy(req.data, buffer, req.len);
    if (board_ioctl(fd.get(), kVendorWriteRequest, &req) != 0) {
        DBG_ERROR(kPath, "vendor write error");
        return -1;
    }
    return 0;
}

int parameter_param_write() {
    // The slots are cleared in a copy, leaving the live record's own slots intact.
    sys_param copy;
    memcpy(&copy, get_parameter(), sizeof copy);
    parameter_clear_table_slots(&copy);
    return parameter_vendor_write(sizeof copy, &copy, kVendorItemSysParam);
}

int parameter_param_read() {
    sys_param copy;
    int got = 0;
    if (parameter_vendor_read(sizeof copy, &copy, kVendorItemSysParam, &got) != 0 ||
        got != static_cast<int>(sizeof copy))
        return -1;
    parameter_clear_table_slots(&copy);
    // Reached only after a full-length read, so a failure leaves the live record unchanged.
    memcpy(get_parameter(), &copy, sizeof copy);
    return 0;
}

int parameter_flash_get_fwupdate_count() {
    int32_t count = 0;
    int got = 0;
    // A failed or short read gives -1, which keeps it apart from a stored count of zero.
    if (parameter_vendor_read(sizeof count, &count, kVendorItemFwUpdate, &got) != 0 ||
        got != static_cast<int>(sizeof count))
        return -1;
    return count;
}

int parameter_flash_write() {
    return parameter_vendor_write(sizeof g_FlashParam, &g_FlashParam, kVendorItemFlashed);
}

int parameter_flash_read() {
    // Read into a local first, so the cached record survives a failed or short read.
    flash_param rec = {};
    int got = 0;
    if (parameter_vendor_read(sizeof rec, &rec, kVendorItemFlashed, &got) != 0 ||
        got != static_cast<int>(sizeof rec))
        return -1;
    g_FlashParam = rec;
    return 0;
}

int parameter_flash_set_flashed(int flag) {
    // The cache takes the flag before the write and keeps it even if the write fails. The whole
    // cached record is written, without reading the stored one first.
    g_FlashParam.flashed_flag = flag;
    return parameter_flash_write();
}

int parameter_flash_get_flashed() {
    // Reads the device every time, so the answer is the stored flag and not one left in the cache
    // by a failed write.
    if (parameter_flash_read() != 0) return -1;
    return g_FlashParam.flashed_flag;
}

int parameter_flash_clear_flashed() { return parameter_flash_set_flashed(0); }

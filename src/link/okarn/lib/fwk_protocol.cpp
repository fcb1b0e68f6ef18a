/*
 * Gives the link's protocol and framework hooks empty bodies that hold no state, so order and
 * repetition don't matter.
 */
#include "link/okarn/lib/fwk_protocol.h"

int protocol_rk_iotc_init() { return 0; }
int protocol_rk_iotc_destroy() { return 0; }
int protocol_rk_gb28181_init() { return 0; }
int protocol_rk_gb28181_destroy() { return 0; }
int rk_fwk_glue_init() { return 0; }
int rk_fwk_glue_destroy() { return 0; }
int rk_fwk_controller_init() { return 0; }
int rk_fwk_controller_destroy() { return 0; }

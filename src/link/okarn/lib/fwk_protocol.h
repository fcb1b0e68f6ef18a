#pragma once
// Initialisation and release hooks of the protocol and framework layers that the phone link
// could host (a cloud video protocol, a surveillance protocol, the framework glue and its
// controller). None of these layers is part of the recorder: each hook does nothing and
// answers 0.

int protocol_rk_iotc_init();
int protocol_rk_iotc_destroy();
int protocol_rk_gb28181_init();
int protocol_rk_gb28181_destroy();
int rk_fwk_glue_init();
int rk_fwk_glue_destroy();
int rk_fwk_controller_init();
int rk_fwk_controller_destroy();

#pragma once
// The user-space side of the kernel's UVC gadget function: on the gadget thread, opens the
// gadget's video output node, negotiates the stream format with the USB host over the probe
// and commit controls, answers the camera terminal, processing unit and extension unit
// requests (passing some picture settings on to the cameras), and keeps the node's output
// buffers cycling with frames from the frame exchange.

// 1 when the node cannot be opened or queried, is no video output node, or no memory is
// left; 0 when the loop ended (the run flag was cleared, or the wait for the host failed).

namespace usb {
int uvc_gadget_main();

}  // namespace usb

#pragma once
// Parking motion detection on the recorders' motion data. The detection itself is still to
// come; until then detaching finds nothing to detach.

// Detaches and deletes the motion processors (ISP first). 0; a second call finds nothing.
int DetachMDProcess();

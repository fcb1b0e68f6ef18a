#pragma once
// Connects the front camera's driver-assistance feed to the recorder: the feed then makes
// its warning logic as a CAdas, evaluates each detection result with it, and hands each lane
// copy to the lane thread (CLane::get()->CopyImage). The device task installs this during
// its creation, before any camera runs; tests install it the same way.

void driver_assistance_install();

#pragma once
// Hands the framework what it asks of the camera pipeline (framework/camera_hooks): the
// composer's layout installer as set_display_window. The camera-list queries stay empty
// until the camera list fills them in here. Called once at start-up by the program, and by
// tests and tools that show a preview.

void camera_pipeline_hooks_install();

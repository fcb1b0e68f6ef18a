#pragma once
// Hands the framework what it asks of the camera pipeline (framework/camera_hooks): the
// camera list's recorded channel count and rear camera id, so that file names count the
// cameras, and the composer's layout installer as set_display_window. Called once at
// start-up by the program, and by tests and tools that show a preview.

void camera_pipeline_hooks_install();

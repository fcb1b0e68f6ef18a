#pragma once
// File helpers of the phone link's library. Paths are the device's own, opened under the
// sandbox root.

// Creates the folder with mode rwxrwxrwx less the process's mask. 1, or 0 on failure (also
// when it exists already).
int FolderCreate(const char* path);

#include "link/okarn/lib/LibFile.h"

#include "board/files.h"

int FolderCreate(const char* path) { return path && board_mkdir(path, 0777) == 0 ? 1 : 0; }

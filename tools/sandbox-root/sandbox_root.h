#pragma once
// The host tools' way into a sandbox root. Callers run these before they start any thread:
// both set process variables.

#include <string>

// Lays out root with the project's scripts/prepare-root.sh (run without a shell, with this
// build tree as VEXMORA_BUILD) when it is missing or empty; a root with anything in it is
// taken as it is. 0, or -1 when the preparation failed.
int prepare_root_if_empty(const std::string& root);

// Gives this process a message-queue key range of its own (first plus a slot chosen by its
// pid) unless VEXMORA_IPC_KEY_BASE is set already, so that tools run side by side do not meet.
void choose_ipc_key_base(int first);

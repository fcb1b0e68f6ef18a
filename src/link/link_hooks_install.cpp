#include "link/link_hooks_install.h"

#include "link/okarn/oKarnCore.h"
#include "recorder/recorder_hooks.h"

void link_hooks_install() {
    recorder_hooks hooks = {};
    hooks.oKarnCore_Start = oKarnCoreStart;
    hooks.oKarnCore_Stop = oKarnCoreStop;
    hooks.oKarnCore_Command = oKarnCoreCommand;
    hooks.oKarnCore_Vexmora_Signal = oKarnCoreVexmoraSignal;
    recorder_hooks_install(&hooks);
}

// Running from RAM, the single-instance rule, the hand-over of unknown
// arguments to the package's own tool, and the staged reboot.
#pragma once

#include "common/request.h"

int UPDATE_RelocateSelf(char **argv);
// True when this process would copy itself to the RAM copy while another
// process executes that file: an update is running, and the copy would pull
// its executable from under it.
bool UPDATE_RamCopyInUse();
int FUNC_CountPid(const char *pszName);
int RelocateUpdate(UPDATE_PARAM_S *pstParam, const char *pszLeftover);
void UPDATE_Reboot();
void UPDATE_UnlockFlash();

// Running from RAM, and the hand-over of unknown arguments to the package's
// own tool.
#pragma once

#include <string>
#include <vector>

#include "app/run.h"

int UPDATE_RelocateSelf(char **argv);
// True when this process would copy itself to the RAM copy while another
// process executes that file: an update is running, and the copy would pull
// its executable from under it.
bool UPDATE_RamCopyInUse();
// Hands a request with words this tool does not know to the package's own
// tool: fetches and checks the package, extracts its tool and runs it.
UPDATE_STEP_E RelocateUpdate(UPDATE_RUN_S &run);

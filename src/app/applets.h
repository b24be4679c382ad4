// The multi-call table: the first argument may name a built-in applet.
#pragma once

using UPDATE_APPLET_FN = int (*)(int argc, char **argv);

struct APPLET_S {
    const char *pszName;
    UPDATE_APPLET_FN pfnEntry;
};

// The row whose name equals the text exactly, or none.
const APPLET_S *UPDATE_FindApplet(const char *pszName);

// Runs the OEM steps with the device's fixed paths, one per argument in the
// order given ("language", "custom"), so that the tests can check them inside
// private mount namespaces without the whole installation around them.
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "oem/language_cfg.h"
#include "oem/oem_paths.h"
#include "oem/oem_resource.h"

// The tests run this with a tmpfs over /proc (it holds "env"), where the leak
// checker can neither read its options nor list the threads it must stop.
// The same code runs under the leak checker in the unit tests.
extern "C" const char *__asan_default_options() {
    return "detect_leaks=0";
}

int main(int argc, char **argv) {
    // Without the log the driver still runs: its records are only missing.
    (void)UPDATE_OpenLog();
    int ret = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "language") == 0) {
            UPDATE_LoadLanguageCfg();
        } else if (std::strcmp(argv[i], "custom") == 0) {
            ret = UPDATE_LoadCustom(UPDATE_OEM_ARCHIVE);
            std::printf("custom result %d\n", ret);
        } else {
            std::fprintf(stderr, "unknown step %s\n", argv[i]);
            ret = 2;
        }
    }
    UPDATE_CloseLog();
    return ret;
}

#include "app/update.h"

int update(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return 0;
}

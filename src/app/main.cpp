#include "app/progress_view.h"
#include "app/update.h"

int main(int argc, char **argv) {
    // The console's progress view is this executable under another name, so
    // that the update command line itself stays as it is.
    if (argc > 0 && UPDATE_IsProgressView(argv[0])) {
        return UPDATE_ProgressView(argc, argv);
    }
    return update(argc, argv);
}

// "/bin/busybox" of the emulator's guest: the recorder's multi-call program.
//
// The flash applets are this project's own: `flashcp` and `flash_eraseall`
// run the update tool with the applet name as its first argument. Every
// other applet is Debian's BusyBox, started under the same name.
//
// Started as "busybox APPLET ..." or through a link named after the applet.
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef EMU_UPDATE_PATH
#define EMU_UPDATE_PATH "/usr/bin/update"
#endif
#ifndef EMU_REAL_BUSYBOX
#define EMU_REAL_BUSYBOX "/emu/busybox.real"
#endif

namespace {

std::string Base(const char *path) {
    std::string p = path;
    return p.substr(p.find_last_of('/') + 1);
}

bool IsFlashApplet(const std::string &name) {
    return name == "flashcp" || name == "flash_eraseall";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 1) {
        return 127;
    }
    std::string self = Base(argv[0]);
    std::vector<char *> args;
    if (self == "busybox" && argc > 1 && IsFlashApplet(Base(argv[1]))) {
        args.push_back(const_cast<char *>("update"));
        args.insert(args.end(), argv + 1, argv + argc);
    } else if (IsFlashApplet(self)) {
        args.push_back(const_cast<char *>("update"));
        args.push_back(argv[0]);
        args.insert(args.end(), argv + 1, argv + argc);
    }
    if (!args.empty()) {
        std::string applet = Base(args[1]);
        args[1] = applet.data();
        args.push_back(nullptr);
        execv(EMU_UPDATE_PATH, args.data());
        std::fprintf(stderr, "busybox: cannot run %s: %s\n", EMU_UPDATE_PATH, std::strerror(errno));
        return 127;
    }
    execv(EMU_REAL_BUSYBOX, argv);
    std::fprintf(stderr, "busybox: cannot run %s: %s\n", EMU_REAL_BUSYBOX, std::strerror(errno));
    return 127;
}

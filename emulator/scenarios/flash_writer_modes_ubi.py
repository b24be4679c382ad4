"""On a UBI root (no yaffs2, jffs2, squashfs or ext4 on the kernel command line) the boot loader goes through nandwrite_mboot, the other images through nandwrite -p, and the configuration is cleared as files without touching its partition."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
import write_modes as wm  # noqa: E402

# The same words as flash_writer_tvconfig_nvram, so that both share one boot.
CMDLINE = "root=ubi0:rootfs rootfstype=ubifs"
FLASH, INPUTS, SCRIPT, DUMP = wm.FLASH, wm.INPUTS, wm.SCRIPT, wm.DUMP


def check(r):
    wm.check(r, dict(wm.PADDED, mtd1=("nandwrite_mboot", "boot-loader")), "files")

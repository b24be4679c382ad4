"""A whole update of "all" over HTTP whose download status file another process removes while the kernel is written: the run's status is its own, so the update goes on, writes program and web control byte for byte and reboots as after any success."""
from install_lib.install_common import ALL_PARTS, FILES, PKG_ALL, PRELUDE, TEXTS, inputs, preloaded, whole_update_check

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(2111)
TIMEOUT = 240
# A NAND writer that, for the kernel's partition, first removes the status file.
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log /run/emu/http /run/emu/real
ln -s "$EMU_BUILD/emu-standin" /run/emu/real/nandwrite
cat > /run/emu/nandwrite-hook <<EOF
#!/bin/sh
case " \$* " in *" /dev/mtd4 "*) rm -f /tmp/download_stat.log; echo removed > "$EMU_RESULT/stat.removed" ;; esac
exec /run/emu/real/nandwrite "\$@"
EOF
chmod 755 /run/emu/nandwrite-hook
rm -f /usr/sbin/nandwrite && cp /run/emu/nandwrite-hook /usr/sbin/nandwrite
pkg /run/emu/http/Program.bin ''' + PKG_ALL + r'''
start_httpd /run/emu/http
emu_run update -mycloud http://127.0.0.1:8080/files/Program.bin all
kill $server; wait $server 2>/dev/null
rm -f /usr/sbin/nandwrite && ln -s "$EMU_BUILD/emu-standin" /usr/sbin/nandwrite
rm -rf /run/emu/http /run/emu/real /run/emu/nandwrite-hook
'''
DUMP = ALL_PARTS


def check(r):
    import os
    r.expect(os.path.exists(r.dir + "/stat.removed"), "the status file was removed during the kernel write")
    r.expect("Download failed err is" not in r.console, "no download failure is reported")
    whole_update_check(r, FLASH)

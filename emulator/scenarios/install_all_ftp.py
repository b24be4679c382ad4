"""A whole update of "all" by FTP from vsftpd on 127.0.0.1, with the build's default credentials, installs kernel, program and web control and reboots."""
from install_lib.install_common import ALL_PARTS, FILES, PKG_ALL, PRELUDE, TEXTS, inputs, preloaded, whole_update_check

INPUTS = inputs()
FLASH = preloaded(2101)
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log /run/emu/ftp/home /run/emu/ftp/empty
pkg /run/emu/ftp/home/Program.bin ''' + PKG_ALL + r'''
hash=$(printf vorpe | openssl passwd -6 -stdin)
echo "vorpe:x:4243:4243:ftp:/run/emu/ftp/home:/bin/sh" >> /etc/passwd
echo "vorpe:$hash:19000:0:99999:7:::" >> /etc/shadow
cat > /run/emu/ftp/vsftpd.conf <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=21
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=NO
pam_service_name=vsftpd
secure_chroot_dir=/run/emu/ftp/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
vsftpd_log_file=/run/emu/ftp/vsftpd.log
pasv_enable=YES
pasv_min_port=30000
pasv_max_port=30100
delay_failed_login=0
CONF
/usr/sbin/vsftpd /run/emu/ftp/vsftpd.conf > "$EMU_RESULT/vsftpd.out" 2>&1 &
server=$!
wait_port 21
emu_run update -ftp 127.0.0.1 all
# /run/emu outlives the scenario: leave no server or package for the next one.
kill $server; wait $server 2>/dev/null
rm -rf /run/emu/ftp
'''
DUMP = ALL_PARTS


def check(r):
    whole_update_check(r, FLASH)
    r.expect_log_messages(["TransType:1, UpdateType:227, ForceFlag:0, remote:127.0.0.1, user:vorpe, "
                           "password:*****"])
    r.expect("vorpe" not in "".join(m for m in r.log_messages() if "password" in m).split("password:")[-1],
             "the password is not logged in the clear")

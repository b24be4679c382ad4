// Every fixed path and command template of the OEM customization steps, so a
// reader sees at once what they touch on the device.
#pragma once

// The OEM archive as the installation leaves it.
inline constexpr const char *UPDATE_OEM_ARCHIVE = "/tmp/custom.zip";
// The archive is unpacked into a fresh private directory made here (from the
// template); only its "oem" directory is taken from there.
inline constexpr const char *UPDATE_OEM_UNPACK_DIR = "/tmp";
inline constexpr const char *UPDATE_OEM_UNPACK_TEMPLATE = "custom.XXXXXX";
// Working directory: the unpacked archive and the merged manufacturing file.
inline constexpr const char *UPDATE_OEM_DIR = "/tmp/oem";
inline constexpr const char *UPDATE_OEM_MANUINFO = "/tmp/oem/manuinfo.txt";
inline constexpr const char *UPDATE_OEM_MANUINFO_TMP = "/tmp/oem/manuinfoTmp.txt";
inline constexpr const char *UPDATE_OEM_CFGINFO = "/tmp/oem/cfginfo.txt";
// Files handed to flash_tool are staged here by the loaders called alone; an
// archive's load stages them in a fresh private directory made from the
// template in this directory.
inline constexpr const char *UPDATE_OEM_STAGE_DIR = "/tmp";
inline constexpr const char *UPDATE_OEM_STAGE_TEMPLATE = "oemstage.XXXXXX";
inline constexpr const char *UPDATE_OEM_LOGO = "bootlogo_non.gz";
inline constexpr const char *UPDATE_OEM_RES = "res.zip";
inline constexpr const char *UPDATE_OEM_RES_PACKED = "res_compress.tar.gz";
// The device's boot environment as its kernel presents it.
inline constexpr const char *UPDATE_OEM_PROC_ENV = "/proc/env";

// Only the archive's "oem" entries are unpacked, in both spellings that zip
// tools write ("oem/..." and "./oem/..."): other entries are never needed.
inline constexpr const char *UPDATE_OEM_UNPACK_PATTERN = "oem/*";
inline constexpr const char *UPDATE_OEM_UNPACK_PATTERN_DOT = "./oem/*";
// unzip's status when a pattern matched no entry. Unless an archive holds
// both spellings one goes unmatched, and one without "oem" entries is no
// failure either.
inline constexpr int UPDATE_OEM_UNZIP_NO_MATCH = 11;

// Command templates. Each "%s" takes one value as one shell word (quoted when
// it holds anything the shell would interpret).
// -o: in the fresh directory only a name that the archive holds twice (both
// spellings) could exist already, and a prompt would wait on the console.
inline constexpr const char *UPDATE_OEM_CMD_UNPACK = "mkdir -p %s;unzip -o %s %s %s -d %s";
inline constexpr const char *UPDATE_OEM_CMD_REMOVE = "rm -rf %s";
// Lists the entries the unpack would take, with their total size last.
inline constexpr const char *UPDATE_OEM_CMD_LIST = "unzip -l %s %s %s";
inline constexpr const char *UPDATE_OEM_CMD_LOAD_MANU = "loadtools %s ManuInfo";
inline constexpr const char *UPDATE_OEM_CMD_LOAD_CFG = "loadtools %s CfgInfo";
inline constexpr const char *UPDATE_OEM_CMD_STAGE = "mv %s/%s %s/";
inline constexpr const char *UPDATE_OEM_CMD_PACK = "cd %s;tar zcvf %s/%s %s;cd -";
inline constexpr const char *UPDATE_OEM_CMD_FLASH = "flash_tool w %s/%s";
inline constexpr const char *UPDATE_OEM_CMD_ENV_LINE = "cat %s | grep %s";

// Language configuration.
inline constexpr const char *UPDATE_DEVCAP_FILE = "/var/devcap/devcap.xml";
inline constexpr const char *UPDATE_LANG_RECORD = "/tmp/cfginfo.txt";
inline constexpr const char *UPDATE_LANG_CMD_REMOVE = "rm -f %s";

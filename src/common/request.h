// The update request: what the command line asked for. Filled by the parser,
// read-only afterwards and shared by the worker, the fetch and the installation.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef UPDATE_FTP_CREDENTIAL
#define UPDATE_FTP_CREDENTIAL "vorpe"
#endif
// Default FTP user name and password, a build setting.
inline constexpr const char *UPDATE_DEFAULT_FTP_CREDENTIAL = UPDATE_FTP_CREDENTIAL;

// Sub-image kinds, as bits of UpdateType.
enum : uint16_t {
    UPDATE_TYPE_KERNEL = 0x0001,
    UPDATE_TYPE_PROGRAM = 0x0002,
    UPDATE_TYPE_UBOOT = 0x0004,
    UPDATE_TYPE_CONFIG = 0x0008,
    UPDATE_TYPE_BOOTLOGO = 0x0010,
    UPDATE_TYPE_ACTIVEX = 0x0020,
    UPDATE_TYPE_SELF = 0x0040,
    UPDATE_TYPE_OEM = 0x0080,
    UPDATE_TYPE_SLAVE_UBOOT = 0x0100,
    UPDATE_TYPE_SLAVE_KERNEL = 0x0200,
    UPDATE_TYPE_SLAVE_PROGRAM = 0x0400,
    UPDATE_TYPE_TVCONFIG = 0x0800,
    UPDATE_TYPE_ALL = 0x00A3,
};

// Where the package comes from.
enum : uint16_t {
    UPDATE_TRANS_TFTP = 0,
    UPDATE_TRANS_FTP = 1,
    UPDATE_TRANS_NOREMOTE = 2,
    UPDATE_TRANS_LOCAL = 3,
    UPDATE_TRANS_TFTP2 = 4,
    UPDATE_TRANS_HTTP = 5,
};

// QueryType: what to print when no image type was chosen. The release and the
// whole help are the answers to --version and --help.
enum : uint16_t {
    UPDATE_QUERY_INNER = 0,
    UPDATE_QUERY_VERSION = 20,
    UPDATE_QUERY_RELEASE = 21,
    UPDATE_QUERY_USAGE = 30,
    UPDATE_QUERY_HELP = 31,
};

struct UPDATE_PARAM_S {
    uint16_t UpdateType;
    uint16_t QueryType;
    uint16_t TransType;
    uint16_t ForceFlag;
    uint16_t RebootFlag;
    uint16_t DebugFlag;
    uint16_t PathFlag;
    uint16_t CheckFlag;
    uint16_t FixFlag;
    uint16_t FixValue;
    char szRemote[32];
    char szUser[32];
    char szPassword[32];
    char szPath[512];
    char szUrl[256];
};

// Texts for paths and commands are fixed 512-byte buffers.
inline constexpr int UPDATE_PATH_SIZE = 512;

// The leftover-arguments text and the parameter texts for a relaunched tool.
inline constexpr size_t UPDATE_PARAM_TEXT_SIZE = 512;

// The words of a parameter text for a relaunched tool: the image type and the
// force and reboot flags. Each appends to a UPDATE_PARAM_TEXT_SIZE text at its
// current end, cutting at the buffer's end.
void UPDATE_AppendTypeParam(uint32_t ulType, int bNoFallback, char *pszText);
void UPDATE_AppendFlagParam(uint16_t ForceFlag, uint16_t RebootFlag, char *pszText);

#include "app/single_image.h"

#include <sys/stat.h>

#include "common/log.h"

off_t UPDATE_GetFileSize(const char *pszPath) {
    struct stat st{};
    if (stat(pszPath, &st) != 0) {
        return -1;
    }
    return st.st_size;
}

int UPDATE_LoadSingleImage(UPDATE_PARAM_S *pstParam) {
    (void)pstParam;
    // The image table, the fetch and the write come with the flash writer.
    UPDATE_LOG_PUTS("not support this type, please check you param!\n");
    return -1;
}

/*
 * Builds the argument text for a relaunched tool by appending an image word and then option flags
 * to a buffer that must already hold a terminated string.
 */
#include "common/request.h"

#include "common/text.h"

// Compares the whole value, not single bits: 0x0003 (kernel plus program) matches no case and
// becomes "all ", or adds nothing when bNoFallback is nonzero.
void UPDATE_AppendTypeParam(uint32_t ulType, int bNoFallback, char *pszText) {
    const char *word = nullptr;
    switch (ulType) {
        case UPDATE_TYPE_KERNEL:
            word = "uImage ";
            break;
        case UPDATE_TYPE_PROGRAM:
            word = "program ";
            break;
        case UPDATE_TYPE_UBOOT:
            word = "uboot ";
            break;
        case UPDATE_TYPE_CONFIG:
            word = "config ";
            break;
        case UPDATE_TYPE_ACTIVEX:
            word = "activex ";
            break;
        case UPDATE_TYPE_SLAVE_UBOOT:
            word = "slaveuboot ";
            break;
        case UPDATE_TYPE_SLAVE_KERNEL:
            word = "slavekernel ";
            break;
        case UPDATE_TYPE_SLAVE_PROGRAM:
            word = "slaveprogram ";
            break;
        case UPDATE_TYPE_ALL:
            word = "all ";
            break;
        default:
            word = bNoFallback == 0 ? "all " : nullptr;
            break;
    }
    if (word != nullptr) {
        UPDATE_AppendText(pszText, UPDATE_PARAM_TEXT_SIZE, "%s", word);
    }
}

void UPDATE_AppendFlagParam(uint16_t ForceFlag, uint16_t RebootFlag, char *pszText) {
    if (ForceFlag == 1) {
        UPDATE_AppendText(pszText, UPDATE_PARAM_TEXT_SIZE, " -f");
    }
    // One of the two is always added. Type words end in a blank and flags start with one, so the
    // kernel type with force and reboot gives "uImage  -f -r".
    UPDATE_AppendText(pszText, UPDATE_PARAM_TEXT_SIZE, RebootFlag == 1 ? " -r" : " -w");
}

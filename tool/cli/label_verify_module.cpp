// The label_verify module: label --verify.
#include "label_verify_module.h"

extern "C" {
extern const label_verify_entries LABEL_VERIFY_MODULE_ENTRIES;
const label_verify_entries LABEL_VERIFY_MODULE_ENTRIES{run_label_verify};
}

// The image_text.so module: libsrecord's readers and writers for the tool.
#include "flash_formats_text.h"

extern "C" {
extern const image_text_entries IMAGE_TEXT_ENTRIES;
const image_text_entries IMAGE_TEXT_ENTRIES{read_text_records, write_ihex, write_srec};
}

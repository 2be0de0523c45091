/* The public records as a C compiler lays them out (the header pins them for LP64 targets). */
#include <VERUZLib/VERUZLib.h>

size_t consumer_c_sizeof_VImageEx(void) {
    return sizeof(VImageEx);
}
size_t consumer_c_offsetof_fd(void) {
    return offsetof(VImageEx, fd);
}
size_t consumer_c_sizeof_VImage(void) {
    return sizeof(VImage);
}

/* Compiled as C: the transport's header must stay usable from C. */
#include "ble/libble.h"

#include <stddef.h>

int libble_header_check_from_c(void)
{
    libble_error_t* error = NULL;
    libble_result_t result = libble_init_context(NULL, &error);
    int ok = result == LIBBLE_ERROR_INVALID_ARGUMENT && error != NULL;
    libble_free_error(error);
    return ok;
}

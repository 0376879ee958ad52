#ifndef ZIZIDU_C_SCENARIO_H
#define ZIZIDU_C_SCENARIO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes a hub on the host the environment names, pairs with any one
 * armband, asks for its battery level and, with expect_imu, waits for
 * orientation data; then shuts the hub down. Uses the C interface only.
 * Returns 0 on success; otherwise writes what went wrong into `failure`. */
int zizidu_c_pair_and_stream(const char* expected_name, unsigned expected_battery, int expect_imu,
                             char* failure, size_t failure_size);

#ifdef __cplusplus
}
#endif

#endif

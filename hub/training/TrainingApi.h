#pragma once

#include "hub/training/HttpPoster.h"
#include "hub/zizidu.h"

// What the training part of the hub's C interface adds beyond hub/zizidu.h.

#ifdef __cplusplus
extern "C" {
#endif

/* Ends a gathering that runs on the dataset now, from any thread, and makes
 * every later gathering on it fail at once with "Gathering of training
 * samples was interrupted". For a dataset about to be freed: interrupt, wait
 * for the gathering call to return, then free. NULL does nothing. */
void zizidu_training_dataset_interrupt(zizidu_training_dataset_t dataset);

#ifdef __cplusplus
} /* extern "C" */
#endif

namespace zizidu::training {

// The poster of training-data uploads, shared by the whole process; each
// upload ends within HttpPoster::kDeadline. Its worker is joined when the
// process exits, or earlier by stopTrainingUploads.
HttpPoster& trainingUploads();

// Gives running uploads a short grace, cancels the rest and joins the
// poster's worker. For hub shutdown; later uploads start a new worker.
void stopTrainingUploads();

} // namespace zizidu::training

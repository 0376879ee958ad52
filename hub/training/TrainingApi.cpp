// The training entry points of the hub's C interface.

#include "hub/training/TrainingApi.h"

#include "hub/ApiCall.h"
#include "hub/ArmbandSession.h"
#include "hub/common/InvalidArgument.h"
#include "hub/common/RuntimeError.h"
#include "hub/training/ClassifierTraining.h"
#include "hub/training/TrainingDataset.h"

#include <chrono>
#include <memory>
#include <stdexcept>

using zizidu::ArmbandSession;
using zizidu::guardedCall;
using zizidu::requireNotNull;
using zizidu::training::TrainingDataset;

namespace {

// Where the maker's device-data endpoint is without VAV_CONNECT_SERVICES_URL:
// a name that is never looked up.
const char* const kPlaceholderHost = "device-data.vez-urezora.invalid";
const char* const kEventPath = "/event/";

// Checks the arguments and queues the upload.
std::shared_ptr<zizidu::ClassifierUpload> startUpload(zizidu_vav_t vav, uint32_t classifierIndex,
                                                      zizidu_classifier_model_t model)
{
    requireNotNull(vav, "vav");
    requireNotNull(model, "model");
    // The end frame carries the index in one byte.
    if (classifierIndex > 0xFF)
        throw zizidu_common::InvalidArgument("classifier index must be at most 255");
    // The range check above makes the narrowing cast lossless. No length comes from the caller, so
    // model must point to a whole block of kModelSize bytes, such as zizidu_train_model returns.
    return ArmbandSession::fromHandle(vav)->uploadCustomClassifier(std::uint8_t(classifierIndex), model,
                                                                   zizidu::training::kModelSize);
}

} // namespace

namespace zizidu::training {

// The one poster that training uploads share, built on first use; the language makes that
// initialization thread-safe. With the default arguments up to 16 posts may wait, with no
// practical limit on their bytes.
HttpPoster& trainingUploads()
{
    static HttpPoster poster;
    return poster;
}

// May block for the default grace of two seconds and then until the worker has been joined. If
// nothing was ever posted there is no worker and it returns at once.
void stopTrainingUploads()
{
    trainingUploads().stop();
}

} // namespace zizidu::training

extern "C" {

// On success the caller owns the dataset and gives it back through zizidu_training_dataset_free.
// The handle is written last, so a rejected session leaves out_dataset untouched.
zizidu_result_t zizidu_training_dataset_create(zizidu_vav_t vav, zizidu_training_dataset_t* out_dataset,
                                               zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(vav, "vav");
        requireNotNull(out_dataset, "out_dataset");
        ArmbandSession& session = *ArmbandSession::fromHandle(vav);
        if (session.isRejected())
            throw std::runtime_error("Unable to create training dataset, Vav has been rejected");
        *out_dataset = (new TrainingDataset(session))->handle();
    });
}

// Only the dataset handle is checked at this level; pose, handler and user_data go on to
// gatherPoseSamples as given.
zizidu_result_t zizidu_training_dataset_gather_pose(zizidu_training_dataset_t dataset, uint32_t pose,
                                                    zizidu_training_progress_handler_t handler, void* user_data,
                                                    zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(dataset, "dataset");
        TrainingDataset::fromHandle(dataset)->gatherPoseSamples(pose, handler, user_data);
    });
}

// Ownership of the block passes to the caller through release(), and zizidu_classifier_model_free
// must end it. If training throws, out_model keeps its old value.
zizidu_result_t zizidu_train_model(zizidu_training_dataset_t dataset, zizidu_classifier_model_t* out_model,
                                   zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(dataset, "dataset");
        requireNotNull(out_model, "out_model");
        *out_model = TrainingDataset::fromHandle(dataset)->trainModel().release();
    });
}

// The upload record is discarded, so success means that the upload was started, not that it has
// finished.
zizidu_result_t zizidu_upload_custom_classifier(zizidu_vav_t vav, uint32_t classifier_index,
                                                zizidu_classifier_model_t model, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { startUpload(vav, classifier_index, model); });
}

// Starts the upload like the call above, then blocks the calling thread on its record. A
// stall_timeout_ms of 0 selects 10000 ms, while 500 is used as 500. The queued callback runs once
// if it is given, whether or not the upload could be started, so only the returned result tells
// success from failure.
zizidu_result_t zizidu_upload_custom_classifier_and_wait(zizidu_vav_t vav, uint32_t classifier_index,
                                                         zizidu_classifier_model_t model, uint32_t stall_timeout_ms,
                                                         zizidu_upload_queued_t queued, void* user_data,
                                                         zizidu_error_details_t* out_error)
{
    bool told = false;
    const auto tell = [&] {
        if (queued && !told) {
            // Set before the call, so that even a callback that throws is not called a second time
            // by the tell() after guardedCall.
            told = true;
            queued(user_data);
        }
    };
    const zizidu_result_t result = guardedCall(out_error, [&] {
        std::shared_ptr<zizidu::ClassifierUpload> upload;
        try {
            upload = startUpload(vav, classifier_index, model);
        } catch (...) {
            // A failed start is announced too, before the exception becomes a result, so a caller
            // that waits for the callback is not left waiting.
            tell();
            throw;
        }
        tell();
        // Only the upload's own record is waited on: the session may go
        // (a hub closing ends the upload) while this thread waits.
        upload->wait(std::chrono::milliseconds(stall_timeout_ms != 0 ? stall_timeout_ms : 10000));
    });
    // Does nothing when either call inside has run; otherwise it still keeps the promise of one
    // callback before returning.
    tell();
    return result;
}

zizidu_result_t zizidu_training_data_add_metadata(zizidu_training_dataset_t data, const char* name,
                                                  const char* value, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(data, "data");
        requireNotNull(name, "name");
        requireNotNull(value, "value");
        TrainingDataset::fromHandle(data)->addMetadata(name, value);
    });
}

// Success means queued, not delivered. Without the environment variable the request for the
// placeholder host is queued as well, and writeHttpRequest ends it before any lookup. The variable
// is read on every call, so a changed value applies to the next upload and a malformed one is
// reported by this call.
zizidu_result_t zizidu_send_training_data(zizidu_training_dataset_t data, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(data, "data");
        zizidu::training::HttpRequest request;
        request.body = TrainingDataset::fromHandle(data)->buildDocument();
        request.endpoint = zizidu::training::ServiceEndpoint::fromEnvironment(kPlaceholderHost);
        request.path = kEventPath;
        request.contentType = "application/json";
        // Nobody is told whether the post arrives, but a post refused here
        // (the queue is full, or the hub is shutting down) never leaves:
        // the caller must not take it for sent.
        if (!zizidu::training::trainingUploads().post(std::move(request)))
            throw zizidu_common::RuntimeError(
                "Training data not sent: too many uploads are waiting, or the hub is shutting down");
    });
}

// Has no error output and ignores a null handle.
void zizidu_training_dataset_interrupt(zizidu_training_dataset_t dataset)
{
    if (dataset)
        TrainingDataset::fromHandle(dataset)->interrupt();
}

// Ends the ownership given by zizidu_training_dataset_create; the handle must not be used
// afterwards, nor may another call still be working on it.
void zizidu_training_dataset_free(zizidu_training_dataset_t dataset)
{
    delete TrainingDataset::fromHandle(dataset);
}

void zizidu_classifier_model_free(zizidu_classifier_model_t model)
{
    // The array form matches the new[] that made the block; null is allowed and does nothing.
    delete[] model;
}

} // extern "C"

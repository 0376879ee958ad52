#pragma once

#include "hub/common/InvalidArgument.h"
#include "hub/common/RuntimeError.h"
#include "hub/zizidu.h"

#include <exception>
#include <new>
#include <string>

// Helpers for the bodies of the C interface's entry points.

namespace zizidu {

inline zizidu_error_details_t toHandle(zizidu_common::ApiError* error)
{
    return reinterpret_cast<zizidu_error_details_t>(error);
}

inline zizidu_common::ApiError* fromHandle(zizidu_error_details_t details)
{
    return reinterpret_cast<zizidu_common::ApiError*>(details);
}

// Throws zizidu_common::InvalidArgument "<name> must not be NULL".
template <typename T>
void requireNotNull(const T* pointer, const char* name)
{
    if (pointer == nullptr) {
        throw zizidu_common::InvalidArgument(std::string(name) + " must not be NULL");
    }
}

namespace detail {

template <typename Make>
void storeError(zizidu_error_details_t* out_error, Make make) noexcept
{
    if (out_error == nullptr) {
        return;
    }
    try {
        *out_error = toHandle(make());
    } catch (...) {
        // Not even the error object could be made.
        *out_error = nullptr;
    }
}

} // namespace detail

// Runs `body` and turns whatever it throws into a result code plus, when
// `out_error` is not null, a new error-details object of the same kind. On
// success the slot is not touched.
template <typename Body>
zizidu_result_t guardedCall(zizidu_error_details_t* out_error, Body&& body) noexcept
{
    using zizidu_common::ApiError;
    try {
        body();
        return zizidu_success;
    } catch (const zizidu_common::InvalidArgument& e) {
        detail::storeError(out_error, [&] { return new zizidu_common::InvalidArgument(e); });
        return zizidu_error_invalid_argument;
    } catch (const zizidu_common::RuntimeError& e) {
        detail::storeError(out_error, [&] { return new zizidu_common::RuntimeError(e); });
        return zizidu_error_runtime;
    } catch (const std::exception& e) {
        detail::storeError(out_error, [&] { return new ApiError(e.what(), zizidu_error); });
        return zizidu_error;
    } catch (...) {
        detail::storeError(out_error, [] { return new ApiError("Unknown internal error", zizidu_error); });
        return zizidu_error;
    }
}

} // namespace zizidu

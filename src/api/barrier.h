// The C API's barrier: each entry point checks its arguments and runs its C++ inside
// Guard, so that whatever goes wrong becomes a status with the message kept for
// flicrun_last_error(), never an exception across the API. Internal to libflicrun.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulated/picture_encoder.h"
#include "flic/error.h"
#include "flicrun/flic.h"

namespace flicrun::api {

using flicpack::Failure;

// The message of the last failure, one a thread, as errno is.
std::string& LastError();

// A failure of a given status, thrown inside an entry point and caught at its barrier.
struct ApiError : std::runtime_error {
  ApiError(flicrun_status s, const std::string& message) : std::runtime_error(message), status(s) {}
  flicrun_status status;
};

inline flicrun_status Fail(flicrun_status status, const std::string& message) {
  LastError() = message;
  return status;
}

template <typename Body>
flicrun_status Guard(flicrun_status on_failure, Body&& body) {
  try {
    return body();
  } catch (const ApiError& e) {
    return Fail(e.status, e.what());
  } catch (const flicpack::UnsupportedPictures& e) {
    return Fail(FLICRUN_ERROR_UNSUPPORTED, e.what());
  } catch (const Failure& e) {
    return Fail(on_failure, e.what());
  } catch (const std::bad_alloc&) {
    return Fail(FLICRUN_ERROR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Fail(FLICRUN_ERROR_INTERNAL, e.what());
  } catch (...) {
    return Fail(FLICRUN_ERROR_INTERNAL, "an unknown error");
  }
}

#define FLICRUN_REQUIRE(condition, what) \
  do {                                    \
    if (!(condition)) return Fail(FLICRUN_ERROR_ARGUMENT, what); \
  } while (0)

// A whole file of at most `max_size` bytes; ApiError (FILE, LIMIT) otherwise.
std::vector<uint8_t> ReadFile(const std::string& path, uint64_t max_size);
// The limits of flicrun_open_options_init.
flicrun_limits DefaultLimits();
// Bytes in memory from malloc, the caller's to flicrun_free.
uint8_t* CopyOut(const std::vector<uint8_t>& bytes);

}  // namespace flicrun::api

/*
 * A function-local static builds the one semaphore, thread-safely, with all its permits free.
 */
#include "base/run_once.hpp"

namespace lumora {

ThumbRequestLimit& thumb_request_limit() {
  static ThumbRequestLimit limit(THUMB_REQUESTS_AT_ONCE);
  return limit;
}

}  // namespace lumora

// Values made once, on first use, and shared by every thread after that.
#pragma once
#include <semaphore>

namespace lumora {

// At most this many thumbnail requests are served at once; each holds one
// permit from its start until its answer is built, also when it fails.
inline constexpr int THUMB_REQUESTS_AT_ONCE = 16;
using ThumbRequestLimit = std::counting_semaphore<THUMB_REQUESTS_AT_ONCE>;
ThumbRequestLimit& thumb_request_limit();

}  // namespace lumora

#include "base/counted_object.h"

namespace vantrel {

std::atomic<int32_t> g_objectCount{0};
std::atomic<int32_t> g_blockedCount{0};

}  // namespace vantrel

#pragma once
// The check of a batch run's options before it starts, shared by the batch window and the
// command line so that both refuse the same runs, each in its own words.

#include "batch/BatchReason.h"
#include "recognition/RequestBody.h"
#include "recognition/RequestType.h"

namespace pv {

// The checks of the kind's inputs that do not depend on the picture (NoIdCardSide for an
// identity card without its side); None when fine.
BatchReason CheckBatchOptions(const RequestKind& kind, const RunInputs& values);

}  // namespace pv

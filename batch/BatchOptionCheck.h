#pragma once
// The check of a batch run's options before it starts, shared by the batch window and the
// command line so that both refuse the same runs with the same words.

#include <string>

#include "recognition/RequestBody.h"
#include "recognition/RequestType.h"

namespace pv {

// The checks of the kind's inputs that do not depend on the picture, in the panel's words
// (e.g. "    请选择身份证正反面！" for an identity card without its side); empty when fine.
std::string CheckBatchOptions(const RequestKind& kind, const RunInputs& values);

}  // namespace pv

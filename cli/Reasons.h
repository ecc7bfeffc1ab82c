#pragma once
// The engine's reasons in the command line's words: English, with the hint of the option
// that mends them where there is one.

#include <string>

#include "batch/BatchReason.h"

namespace pv::cli {

std::string Words(const BatchProblem& problem);

}  // namespace pv::cli

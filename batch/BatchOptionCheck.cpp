/*
 * Refuses a run whose kind needs a side when that side is empty or just blanks.
 */
#include "batch/BatchOptionCheck.h"

#include "platform/Text.h"

namespace pv {

BatchReason CheckBatchOptions(const RequestKind& kind, const RunInputs& values) {
    if (kind.needs == Needs::PictureAndSide && TrimView(values.idCardSide).empty()) {
        return BatchReason::NoIdCardSide;
    }
    return BatchReason::None;
}

}  // namespace pv

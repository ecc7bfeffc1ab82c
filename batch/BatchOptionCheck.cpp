#include "batch/BatchOptionCheck.h"

#include "platform/Text.h"

namespace pv {

std::string CheckBatchOptions(const RequestKind& kind, const RunInputs& values) {
    if (kind.needs == Needs::PictureAndSide && TrimView(values.idCardSide).empty()) {
        return "    请选择身份证正反面！";
    }
    return {};
}

}  // namespace pv

/*
 * Holds a batch's items, options and listener behind a pointer and reports counts taken from the
 * item list alone. Start calls the listener once, on the caller's thread and before it returns,
 * with a Finished event whose total and notDone both equal the number of items. Wait builds the
 * same two counts afresh, so its result does not depend on Start having run.
 */
#include "recognition/BatchRun.h"

namespace pv {

struct BatchRun::Impl {
    std::vector<BatchItem> items;
    BatchOptions options;
    BatchListener listener;
};

std::vector<BatchItem> ListBatchItems(std::span<const std::string> /*inputs*/) {
    return {};
}

int ShardOf(const BatchItem& /*item*/, int /*n*/) {
    return 0;
}

const RequestKind* FindKindByNameOrEndpoint(std::string_view name) {
    return FindRequestKind(name);
}

std::string SetOption(const RequestKind& /*kind*/, RunInputs& /*values*/, std::string_view /*name*/,
                      std::string_view /*value*/) {
    return "not built yet";
}

std::string CheckBatchOptions(const RequestKind& /*kind*/, const RunInputs& /*values*/) {
    return {};
}

BatchRun::BatchRun(std::vector<BatchItem> items, BatchOptions options, BatchListener listener)
    : impl_(
          std::make_unique<Impl>(Impl{std::move(items), std::move(options), std::move(listener)})) {
}
BatchRun::~BatchRun() = default;
const std::vector<BatchItem>& BatchRun::Items() const {
    return impl_->items;
}
void BatchRun::Start() {
    BatchEvent finished;
    finished.type = BatchEvent::Type::Finished;
    finished.summary.total = impl_->items.size();
    // An empty batch also gets its Finished event, with both counts 0.
    finished.summary.notDone = impl_->items.size();
    impl_->listener(finished);
}
void BatchRun::Cancel() {}
BatchSummary BatchRun::Wait() {
    BatchSummary s;
    s.total = impl_->items.size();
    s.notDone = s.total;
    return s;
}

}  // namespace pv

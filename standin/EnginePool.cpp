/*
 * Lends out Tesseract engines and takes them back for the next request. Acquire hands over an idle
 * engine or loads a new one, and the Lease returns it through Release when it is destroyed. The
 * mutex guards the idle lists and the counter, but is not held while models load. A Lease keeps a
 * plain pointer to its pool, so the pool must outlive it.
 */
#include "standin/EnginePool.h"

#include <filesystem>
#include <stdexcept>

namespace standin {

EnginePool::Lease::Lease(EnginePool& pool, std::string language,
                         std::unique_ptr<tesseract::TessBaseAPI> engine)
    : pool_(&pool), language_(std::move(language)), engine_(std::move(engine)) {}

EnginePool::Lease::~Lease() {
    // A lease that was moved from holds no engine and returns nothing. Clear drops the last
    // picture and its results before another request can borrow the engine.
    if (engine_) {
        engine_->Clear();
        pool_->Release(language_, std::move(engine_));
    }
}

EnginePool::EnginePool(std::string tessdata) : tessdata_(std::move(tessdata)) {}

EnginePool::Lease EnginePool::Acquire(const std::string& language) {
    {
        const std::lock_guard lock(mutex_);
        auto& idle = idle_[language];
        if (!idle.empty()) {
            auto engine = std::move(idle.back());
            idle.pop_back();
            return Lease(*this, language, std::move(engine));
        }
    }
    // Loading models takes a while; other requests go on meanwhile.
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    // Tesseract's diagnostics would break the one-line-per-request log.
    engine->SetVariable("debug_file", "/dev/null");
    const bool osd = language == "osd";
    if (engine->Init(tessdata_.c_str(), language.c_str(),
                     osd ? tesseract::OEM_DEFAULT : tesseract::OEM_LSTM_ONLY) != 0) {
        throw std::runtime_error("cannot load the Tesseract models for " + language);
    }
    // The mode is set once, when the engine is made; an engine taken from the idle list does not
    // pass here again.
    engine->SetPageSegMode(osd ? tesseract::PSM_OSD_ONLY : tesseract::PSM_AUTO);
    {
        const std::lock_guard lock(mutex_);
        // Counted only after loading succeeded; a failed engine is freed by the exception.
        ++created_;
    }
    return Lease(*this, language, std::move(engine));
}

void EnginePool::Release(const std::string& language,
                         std::unique_ptr<tesseract::TessBaseAPI> engine) {
    const std::lock_guard lock(mutex_);
    idle_[language].push_back(std::move(engine));
}

bool EnginePool::HasLanguage(const std::string& language) const {
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = language.find('+', start);
        // For "chi_sim+eng" the parts are "chi_sim" and then "eng": without a further plus, substr
        // stops at the end of the string. An empty part, as in "eng+", makes the answer false.
        const std::string part = language.substr(start, plus - start);
        std::error_code ec;
        if (part.empty() || !std::filesystem::is_regular_file(
                                std::filesystem::path(tessdata_) / (part + ".traineddata"), ec)) {
            return false;
        }
        if (plus == std::string::npos) {
            return true;
        }
        start = plus + 1;
    }
}

int EnginePool::Created() const {
    const std::lock_guard lock(mutex_);
    return created_;
}

}  // namespace standin

/*
 * Keeps loaded Tesseract engines for reuse, grouped by language string. Acquire hands out an idle
 * engine or loads a new one, and the Lease gives it back through Release when it is destroyed. A
 * background thread calls Trim from time to time to free engines idle for too long, down to the
 * number set by Keep. The lists and counters are shared under mutex_, while the slow loading and
 * freeing happen outside it.
 */
#include "standin/engine/EnginePool.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>

namespace standin {

// The lease holds a plain pointer to the pool, so the pool must outlive it.
EnginePool::Lease::Lease(EnginePool& pool, std::string language,
                         std::unique_ptr<tesseract::TessBaseAPI> engine)
    : pool_(&pool), language_(std::move(language)), engine_(std::move(engine)) {}

EnginePool::Lease::~Lease() {
    if (engine_) {
        // Clear drops the last picture and its results but leaves the models loaded, so the next
        // user starts without leftovers.
        engine_->Clear();
        pool_->Release(language_, std::move(engine_));
    }
}

EnginePool::EnginePool(std::string tessdata, std::chrono::milliseconds idleLimit)
    : tessdata_(std::move(tessdata)), idleLimit_(idleLimit) {
    trimmer_ = std::jthread([this](const std::stop_token& stop) {
        // A limit of 60 s gives a check every 15 s, so an engine may stay somewhat longer than the
        // limit. The lower bound keeps a tiny limit from turning the loop into a busy one.
        const auto period = std::max(idleLimit_ / 4, std::chrono::milliseconds(10));
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, stop, period, [] { return false; })) {
            // The predicate is always false, so the wait returns false on a stop as well as on a
            // timeout; this test tells them apart.
            if (stop.stop_requested()) {
                return;
            }
            // Trim takes mutex_ itself and frees engines without it, so the lock is given up
            // around the call.
            lock.unlock();
            Trim(Clock::now());
            lock.lock();
        }
    });
}

std::unique_ptr<tesseract::TessBaseAPI> EnginePool::Load(const std::string& language) {
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    // Tesseract's diagnostics would break the one-line-per-request log. debug_file is one
    // of Tesseract's global parameters: set once, not by every engine loading in parallel.
    static std::once_flag quiet;
    std::call_once(quiet, [&engine] { engine->SetVariable("debug_file", "/dev/null"); });
    // "osd" is the orientation and script model, which is not an LSTM model and so needs the
    // default engine mode.
    const bool osd = language == "osd";
    if (engine->Init(tessdata_.c_str(), language.c_str(),
                     osd ? tesseract::OEM_DEFAULT : tesseract::OEM_LSTM_ONLY) != 0) {
        throw std::runtime_error("cannot load the Tesseract models for " + language);
    }
    // Sauvola's local threshold: a photo's light falls off across the page, and one
    // threshold for the whole picture turns its darker part black.
    engine->SetVariable("thresholding_method", "2");
    engine->SetPageSegMode(osd ? tesseract::PSM_OSD_ONLY : tesseract::PSM_AUTO);
    return engine;
}

EnginePool::Lease EnginePool::Acquire(const std::string& language) {
    {
        const std::lock_guard lock(mutex_);
        auto& idle = engines_[language].idle;
        if (!idle.empty()) {
            // The most recently used: the others may then age out.
            auto engine = std::move(idle.back().engine);
            idle.pop_back();
            return Lease(*this, language, std::move(engine));
        }
    }
    // Loading models takes a while; other requests go on meanwhile.
    auto engine = Load(language);
    {
        const std::lock_guard lock(mutex_);
        // Counted only after Load has succeeded; if it throws, the counters stay as they were.
        ++created_;
        ++engines_[language].alive;
    }
    return Lease(*this, language, std::move(engine));
}

void EnginePool::Keep(const std::string& language, int count) {
    int missing = 0;
    {
        const std::lock_guard lock(mutex_);
        Engines& e = engines_[language];
        // A later call with a smaller count does not lower the number kept.
        e.kept = std::max(e.kept, count);
        missing = std::max(0, count - e.alive);
    }
    std::vector<std::future<std::unique_ptr<tesseract::TessBaseAPI>>> loads;
    for (int i = 0; i < missing; ++i) {
        // language can be captured by reference because the futures wait for their tasks before
        // this method ends, even when an exception leaves it.
        loads.push_back(
            std::async(std::launch::async, [this, &language] { return Load(language); }));
    }
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> loaded;
    for (auto& load : loads) {
        // get rethrows a failure from Load, in which case none of the new engines has been counted
        // or added yet.
        loaded.push_back(load.get());
    }
    const std::lock_guard lock(mutex_);
    Engines& e = engines_[language];
    for (auto& engine : loaded) {
        ++created_;
        ++e.alive;
        e.idle.push_back(Idle{std::move(engine), Clock::now()});
    }
}

void EnginePool::Release(const std::string& language,
                         std::unique_ptr<tesseract::TessBaseAPI> engine) {
    const std::lock_guard lock(mutex_);
    // Adding at the back keeps the list ordered by the time of return, oldest first, which Trim
    // relies on.
    engines_[language].idle.push_back(Idle{std::move(engine), Clock::now()});
}

void EnginePool::Trim(Clock::time_point now) {
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> freed;
    {
        const std::lock_guard lock(mutex_);
        for (auto& [language, e] : engines_) {
            // alive includes engines on lease: with one kept, one leased and two idle past the
            // limit, both idle ones go. The loop can stop at the first engine that is too young,
            // since those behind it are younger.
            while (!e.idle.empty() && e.alive > e.kept &&
                   e.idle.front().since + idleLimit_ <= now) {
                freed.push_back(std::move(e.idle.front().engine));
                e.idle.erase(e.idle.begin());
                --e.alive;
            }
        }
    }
    // Freed outside the lock: tearing down an engine takes a moment.
}

bool EnginePool::HasLanguage(const std::string& language) const {
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = language.find('+', start);
        const std::string part = language.substr(start, plus - start);
        std::error_code ec;
        // An empty part, as in "eng+", counts as not installed. With the error code, a file system
        // error gives false instead of an exception.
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
    // A running total of loads; Trim lowers alive but not this.
    return created_;
}

int EnginePool::Alive() const {
    const std::lock_guard lock(mutex_);
    int alive = 0;
    for (const auto& [language, e] : engines_) {
        alive += e.alive;
    }
    return alive;
}

}  // namespace standin

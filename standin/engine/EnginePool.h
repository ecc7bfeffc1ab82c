#pragma once
// Initialised Tesseract engines kept for reuse, per language set: a request borrows one
// and gives it back, so models are loaded once per concurrent worker, never per request.
// Engines beyond those kept for good are freed once idle for a while.

#include <tesseract/baseapi.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

class EnginePool {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kIdleLimit{60000};

    // language "osd" gives an engine for orientation detection.
    explicit EnginePool(std::string tessdata, std::chrono::milliseconds idleLimit = kIdleLimit);
    EnginePool(const EnginePool&) = delete;
    EnginePool& operator=(const EnginePool&) = delete;

    class Lease {
    public:
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        tesseract::TessBaseAPI* operator->() const { return engine_.get(); }
        tesseract::TessBaseAPI& operator*() const { return *engine_; }

    private:
        friend class EnginePool;
        Lease(EnginePool& pool, std::string language,
              std::unique_ptr<tesseract::TessBaseAPI> engine);
        EnginePool* pool_;
        std::string language_;
        std::unique_ptr<tesseract::TessBaseAPI> engine_;
    };

    // An idle engine for language, or a new one. Throws std::runtime_error when the
    // engine cannot be initialised.
    Lease Acquire(const std::string& language);
    // Loads engines for language now, in parallel, until there are count of them, and
    // never frees those. Throws std::runtime_error when the models cannot be loaded.
    void Keep(const std::string& language, int count);
    // Whether every model of language ("chi_sim+eng") is installed.
    bool HasLanguage(const std::string& language) const;
    // Engines created so far (idle or lent), and those alive now.
    int Created() const;
    int Alive() const;

private:
    struct Idle {
        std::unique_ptr<tesseract::TessBaseAPI> engine;
        Clock::time_point since;
    };
    struct Engines {
        std::vector<Idle> idle;  // oldest first
        int alive = 0;
        int kept = 0;
    };

    std::unique_ptr<tesseract::TessBaseAPI> Load(const std::string& language);
    void Release(const std::string& language, std::unique_ptr<tesseract::TessBaseAPI> engine);
    // Frees the engines beyond the kept ones that have been idle too long.
    void Trim(Clock::time_point now);

    std::string tessdata_;
    std::chrono::milliseconds idleLimit_;
    mutable std::mutex mutex_;
    std::map<std::string, Engines> engines_;
    int created_ = 0;
    std::condition_variable_any wake_;
    // Last: it stops and joins before the engines go.
    std::jthread trimmer_;
};

}  // namespace standin

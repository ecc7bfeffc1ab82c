#pragma once
// Initialised Tesseract engines kept for reuse, per language set: a request borrows one
// and gives it back, so models are loaded once per concurrent worker, never per request.

#include <tesseract/baseapi.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

class EnginePool {
public:
    // language "osd" gives an engine for orientation detection.
    explicit EnginePool(std::string tessdata);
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
    // Whether every model of language ("chi_sim+eng") is installed.
    bool HasLanguage(const std::string& language) const;
    // Engines created so far (idle or lent).
    int Created() const;

private:
    void Release(const std::string& language, std::unique_ptr<tesseract::TessBaseAPI> engine);

    std::string tessdata_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::unique_ptr<tesseract::TessBaseAPI>>> idle_;
    int created_ = 0;
};

}  // namespace standin

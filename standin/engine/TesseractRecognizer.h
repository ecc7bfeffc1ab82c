#pragma once
// Recognition with Tesseract: pictures decoded by Leptonica, engines from a pool.

#include <string>

#include "standin/api/Recognition.h"
#include "standin/engine/EnginePool.h"

namespace standin {

inline constexpr const char* kDefaultTessdata = "/usr/share/tesseract-ocr/5/tessdata";

class TesseractRecognizer : public Recognizer {
public:
    explicit TesseractRecognizer(std::string tessdata = kDefaultTessdata);

    bool HasLanguage(const std::string& tessLanguage) const override;
    std::variant<PageText, ErrorCode> Recognize(const std::string& picture,
                                                const RecognitionJob& job) override;

    // Loads an engine for language now, so that the first request does not wait for it.
    // Throws std::runtime_error when the models cannot be loaded.
    void Warm(const std::string& language);

    const EnginePool& Pool() const { return pool_; }
    EnginePool& Pool() { return pool_; }

private:
    EnginePool pool_;
};

}  // namespace standin

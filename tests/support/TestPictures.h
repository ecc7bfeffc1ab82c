#pragma once
// Small picture and PDF files for the tests of the batch engine and its window.

#include <filesystem>

namespace pvtest {

// A blank 64x32 picture, its folders made; the format follows the file's extension unless
// given ("JPEG" for a ".JPG" name). Returns the file.
std::filesystem::path WritePicture(const std::filesystem::path& file, const char* format = nullptr);

// A PDF of that many pages, each saying "Page N" (an application object is made if there is
// none: the text is laid out with the platform's fonts). Returns the file.
std::filesystem::path WritePdf(const std::filesystem::path& file, int pages);

}  // namespace pvtest

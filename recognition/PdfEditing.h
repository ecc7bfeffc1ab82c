#pragma once
// The work libqpdf does for the searchable PDFs: the pages' frames, a text layer laid over
// existing pages, a page made of a picture, documents joined. Written as C++17 with plain
// types: clang (the lint and the fuzz builds) cannot read libqpdf's headers as C++20.

#include <memory>
#include <string>
#include <vector>

namespace pv::pdf {

// A failure of libqpdf, with its words.
struct EditError {
    std::string what;
};

// A page as a viewer shows it: its crop box turned by its /Rotate, in points.
struct ViewedSize {
    double width = 0;
    double height = 0;
};

// A picture to make a page of: the stream's bytes (a JPEG's own with dct, else 8-bit grey or
// RGB rows) and the page's size in points.
struct PicturePage {
    int width = 0;
    int height = 0;
    bool gray = false;
    bool dct = false;
    std::string data;
    double pageWidth = 0;
    double pageHeight = 0;
};

class Editor {
public:
    // Throw EditError.
    static Editor FromFile(const std::string& path);
    static Editor FromPicture(const PicturePage& picture);
    ~Editor();
    Editor(Editor&&) noexcept;
    Editor& operator=(Editor&&) noexcept;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    std::vector<ViewedSize> Pages() const;
    // Lays page layerOf[i] of the layer (a PDF whose text is to be invisible) over page i;
    // -1: none. The page's own content is untouched. Throws EditError.
    void LayOver(const std::string& layerPdf, const std::vector<int>& layerOf);
    // The document as a file. Throws EditError.
    std::string Write();

private:
    struct Impl;
    explicit Editor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The pages of the documents, one after the other, in one PDF. Throws EditError.
std::string Join(const std::vector<std::string>& documents);

}  // namespace pv::pdf

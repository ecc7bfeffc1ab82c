// PDF pages drawn within the service's sides however large their box, a page that cannot be
// drawn told apart from a file that cannot be read, and a document opened once for all its
// pages.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "image/PdfPages.h"
#include "image/PictureEncoding.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using pvtest::TempDir;

struct PageSpec {
    std::string width;  // the MediaBox in points, as written
    std::string height;
    std::string userUnit;  // empty: none
    bool missing = false;  // the page tree names an object that is not there
};

// A hand-made PDF, a few hundred bytes whatever its pages' size: each page fills its middle
// ninth with black, so that a drawn page can be told from a blank one.
std::string MinimalPdf(const std::vector<PageSpec>& pages) {
    const int n = static_cast<int>(pages.size());
    std::vector<std::string> objects;
    std::string kids;
    for (int i = 0; i < n; ++i) {
        kids += std::to_string(pages[i].missing ? 999 : 3 + 2 * i) + " 0 R ";
    }
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    for (int i = 0; i < n; ++i) {
        const PageSpec& p = pages[i];
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + p.width + " " +
                           p.height + "] /Contents " + std::to_string(4 + 2 * i) + " 0 R";
        if (!p.userUnit.empty()) {
            page += " /UserUnit " + p.userUnit;
        }
        objects.push_back(page + " >>");
        const double w = std::stod(p.width);
        const double h = std::stod(p.height);
        const std::string box = "0 g " + std::to_string(w / 3) + " " + std::to_string(h / 3) + " " +
                                std::to_string(w / 3) + " " + std::to_string(h / 3) + " re f";
        objects.push_back("<< /Length " + std::to_string(box.size()) + " >>\nstream\n" + box +
                          "\nendstream");
    }
    std::string out = "%PDF-1.6\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        const std::string digits = std::to_string(offset);
        out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

bool IsBlackAt(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(image.width() * x),
                            static_cast<int>(image.height() * y)) == QColor(Qt::black);
}

TEST(PdfPages, EveryPageIsDrawnWithinTheServiceSides) {
    const struct {
        const char* name;
        PageSpec page;
        int width;  // the picture expected
        int height;
    } cases[] = {
        {"A4 at 300 dpi", {"595", "842", ""}, 2479, 3508},
        {"77 inches", {"5544", "5544", ""}, 4096, 4096},
        {"100 inches", {"7200", "7200", ""}, 4096, 4096},
        {"200 by 100 inches", {"14400", "7200", ""}, 4096, 2048},
        {"20 inches of 10 units each", {"1440", "1440", "10"}, 4096, 4096},
        {"a strip a mile long", {"4561920", "72", ""}, 4096, 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.Write("page.pdf", MinimalPdf({c.page}));
        const QImage image = pv::RenderPdfPage(file, 1);
        EXPECT_LE(std::max(image.width(), image.height()), pv::kLongestSide);
        // Poppler's rounding: within a pixel of the size asked for.
        EXPECT_NEAR(image.width(), c.width, 1);
        EXPECT_NEAR(image.height(), c.height, 1);
        if (image.height() > 3) {
            EXPECT_TRUE(IsBlackAt(image, 0.5, 0.5));
            EXPECT_FALSE(IsBlackAt(image, 0.1, 0.1));
        }
    }
}

TEST(PdfPages, APageThatCannotBeDrawnIsToldApartFromTheFile) {
    TempDir dir;
    const fs::path file =
        dir.Write("doc.pdf", MinimalPdf({{"200", "100", ""}, {"200", "100", "", true}}));
    const pv::PdfDocument doc(file);
    ASSERT_EQ(doc.PageCount(), 2);
    EXPECT_EQ(doc.Render(1, 72).size(), QSize(200, 100));
    try {
        (void)doc.Render(2);
        ADD_FAILURE() << "page 2 was drawn";
    } catch (const pv::PdfPageError& e) {
        EXPECT_EQ(e.Page(), 2);
        EXPECT_EQ(std::string(e.what()), file.string() + ": page 2 cannot be drawn");
    }
    // No such page, and no PDF at all, are the file's failures, not a page's.
    for (const int page : {0, 3}) {
        try {
            (void)doc.Render(page);
            ADD_FAILURE() << "page " << page << " was drawn";
        } catch (const pv::PdfPageError&) {
            ADD_FAILURE() << "page " << page << " taken for a page that cannot be drawn";
        } catch (const pv::PdfError&) {
        }
    }
    EXPECT_THROW(pv::PdfDocument(dir.Write("no.pdf", "%PDF-1.4 no PDF")), pv::PdfError);
}

TEST(PdfPages, EachFileIsOpenedOnceForAllItsPages) {
    TempDir dir;
    // Six files, more than stay open at once, each with pages of its own width.
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        const std::string width = std::to_string(100 + i);
        files.push_back(dir.Write("f" + std::to_string(i) + ".pdf",
                                  MinimalPdf({{width, "50", ""}, {width, "60", ""}})));
    }
    pv::PdfDocuments documents;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(documents.Render(files[i], 1, 72).size(), QSize(100 + i, 50));
        // Its second page comes from the document open already: the file is gone meanwhile.
        fs::remove(files[i]);
        EXPECT_EQ(documents.Render(files[i], 2, 72).size(), QSize(100 + i, 60));
    }
    // The first files were closed to keep a few open at once: gone now, they cannot be read.
    EXPECT_THROW((void)documents.Render(files[0], 1, 72), pv::PdfError);
}

}  // namespace

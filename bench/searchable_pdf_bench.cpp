// Searchable PDFs beside OCRmyPDF, on a 10-page scan that the bench makes: 300 dpi grey
// JPEG pages of Chinese and English lines, in a PDF without text.
//
// searchable_pdf_time_vs_ocrmypdf: `pellavine-cli --pdf -O out -j 2 scan.pdf` against a
// stand-in with 2 workers, over `ocrmypdf --output-type pdf -j 2 -l chi_sim+eng` on the same
// file (target at most 1.0).
// searchable_pdf_size_vs_input: our PDF's size over the scan's (target at most 1.05).
// searchable_pdf_text_vs_ocrmypdf: the characters of `pdftotext` right against the true text
// (1 - edit distance / length, blanks counted, runs of them as one), ours over theirs
// (target at least 1.0).

#include <stdlib.h>
#include <unistd.h>

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recognition/SearchablePdf.h"
#include "support/ChildProcess.h"
#include "support/Programs.h"
#include "support/ServiceConfig.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// MakePage picks the language by the parity of the page index, so ten pages give five Chinese and
// five English ones.
constexpr int kPages = 10;
constexpr int kWidth = 2480;  // A4 at 300 dpi
constexpr int kHeight = 3508;
constexpr const char* kApiKey = "bench-api-key";
constexpr const char* kSecretKey = "bench-secret-key";

// Both lists hold eight lines and MakePage draws sixteen, so each line of a page's list appears
// twice on it. These strings are also the truth that the extracted text is scored against.
const std::vector<QString> kChinese = {
    QStringLiteral("合同编号：二零二六年第十八号"),
    QStringLiteral("甲方：北京星河科技有限公司"),
    QStringLiteral("乙方：上海云帆信息技术有限公司"),
    QStringLiteral("本合同自双方签字盖章之日起生效"),
    QStringLiteral("付款方式为银行转账，分三期支付"),
    QStringLiteral("第一期款项于签约后十日内支付"),
    QStringLiteral("如有争议，双方应友好协商解决"),
    QStringLiteral("本合同一式两份，双方各执一份"),
};
const std::vector<QString> kEnglish = {
    QStringLiteral("Invoice number 2026-0418 for services rendered"),
    QStringLiteral("The total amount due is 12,480.00 yuan"),
    QStringLiteral("Payment is expected within thirty days"),
    QStringLiteral("Please quote the invoice number on transfer"),
    QStringLiteral("Delivery address: 88 Century Avenue, Shanghai"),
    QStringLiteral("Contact the accounts office for any question"),
    QStringLiteral("Goods remain our property until paid in full"),
    QStringLiteral("Thank you for your business this quarter"),
};

// One page: a picture and its true lines.
struct Page {
    std::string jpeg;
    // Kept in drawing order, top to bottom, because TextAccuracy joins them in this order and the
    // edit distance depends on it.
    std::vector<QString> lines;
};

// Draws page n with Qt and keeps each drawn string beside the JPEG, so the true text is known
// without any recognition.
Page MakePage(int n) {
    Page page;
    QImage picture(kWidth, kHeight, QImage::Format_Grayscale8);
    picture.fill(Qt::white);
    // 300 dots per inch over 0.0254 m per inch is 11811 dots per metre.
    picture.setDotsPerMeterX(11811);
    picture.setDotsPerMeterY(11811);
    QPainter painter(&picture);
    painter.setPen(Qt::black);
    const bool chinese = n % 2 == 0;
    QFont font(chinese ? QStringLiteral("WenQuanYi Micro Hei") : QStringLiteral("DejaVu Serif"));
    font.setPixelSize(50);  // 12 points at 300 dpi
    painter.setFont(font);
    const std::vector<QString>& source = chinese ? kChinese : kEnglish;
    // Baselines run from 350 to 350 + 15 * 160 = 2750, inside the 3508 pixel height. A change of
    // count or spacing must keep the last line on the page, or the truth would hold text that the
    // picture lacks.
    for (int i = 0; i < 16; ++i) {
        // Adding n shifts the starting line from page to page: page 2 starts at the third Chinese
        // line, and page 9 at index 9 % 8 = 1, the second English one.
        const QString line = source[static_cast<std::size_t>((i + n) % source.size())];
        painter.drawText(250, 350 + i * 160, line);
        page.lines.push_back(line);
    }
    // Ends the drawing before the image is encoded, as the painter would otherwise still be active
    // on it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 75);
    page.jpeg = bytes.toStdString();
    return page;
}

// Blanks as one, none at the ends: what a reader compares.
std::u32string Normalised(const std::u32string& text) {
    std::u32string out;
    for (const char32_t c : text) {
        // The form feed is here because pdftotext ends a page with one.
        const bool blank = c == U' ' || c == U'\n' || c == U'\t' || c == U'\f' || c == U'\r';
        if (blank) {
            // A blank is kept only after a character that is not one, which drops leading blanks
            // and folds runs: " a \n b\f" becomes "a b " here, and the loop below takes the last
            // blank off.
            if (!out.empty() && out.back() != U' ') {
                out.push_back(U' ');
            }
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == U' ') {
        out.pop_back();
    }
    return out;
}

// UTF-32 makes one element per code point, so a character that needs two UTF-16 units still counts
// as one error or one match.
std::u32string U32(const QString& s) {
    return s.toStdU32String();
}

// Levenshtein distance with a single row: after pass i, row[j] is the distance between the first i
// characters of a and the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so
// the answer is 1. Time grows with the product of the lengths, which is why texts are compared
// page by page.
std::size_t EditDistance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The previous pass's value at j - 1, saved because the row is overwritten in place.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The share of the true characters that pdftotext gives right, over all pages.
double TextAccuracy(const fs::path& pdf, const std::vector<Page>& pages, const fs::path& dir) {
    std::size_t length = 0;
    std::size_t errors = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const fs::path text = dir / "page.txt";
        const std::string n = std::to_string(p + 1);
        // Pages are numbered from 1 here, and equal -f and -l values extract just one. The same
        // page.txt is used again for the next page.
        if (pvtest::StartLogged({pvtest::FindProgram("pdftotext"), "-f", n, "-l", n, "-enc",
                                 "UTF-8", pdf.string(), text.string()},
                                dir / "pdftotext.log")
                ->Wait() != 0) {
            // One failed extraction scores the whole PDF 0, not just that page.
            return 0;
        }
        QString truth;
        for (const QString& line : pages[p].lines) {
            truth += line + QLatin1Char('\n');
        }
        const std::u32string want = Normalised(U32(truth));
        const std::u32string got =
            Normalised(U32(QString::fromUtf8(QByteArray::fromStdString(pvtest::ReadFile(text)))));
        length += want.size();
        // A page's errors are capped at its true length, so surplus text cannot push the share
        // below 0: 100 true characters against 250 wrong ones count as 100 errors, not 250.
        errors += std::min(EditDistance(want, got), want.size());
    }
    return length == 0 ? 0 : 1.0 - static_cast<double>(errors) / static_cast<double>(length);
}

// Wall time from process start to exit, or -1 when the exit code is not zero; callers treat any
// value up to 0 as failure.
double Seconds(const std::vector<std::string>& args, const fs::path& log,
               const std::vector<std::string>& env = {}) {
    const auto start = Clock::now();
    const int exit = pvtest::StartLogged(args, log, env)->Wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return exit == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede the QGuiApplication, which reads it; the last argument 0 leaves a value already
    // set by the user alone.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt sees only the program name. It keeps a reference to this variable, which therefore has to
    // outlive app.
    int qtArgc = argc > 0 ? 1 : 0;
    const QGuiApplication app(qtArgc, argv);

    const pvtest::TempDir dir;
    const fs::path root = pvtest::SourceRoot();
    const fs::path certs = dir.path() / "certs";
    if (root.empty() || std::system(("'" + (root / "scripts/make-demo-cert").string() + "' '" +
                                     certs.string() + "' >/dev/null 2>&1")
                                        .c_str()) != 0) {
        std::fprintf(stderr, "bench_searchable_pdf: cannot make certificates\n");
        return 1;
    }

    // The scan: picture pages only, no text.
    std::vector<Page> pages;
    std::vector<std::string> documents;
    for (int n = 0; n < kPages; ++n) {
        pages.push_back(MakePage(n));
        // Page order matters, since TextAccuracy compares PDF page p + 1 with pages[p].
        documents.push_back(pv::SearchablePdfFromPicture(pages.back().jpeg, {}));
    }
    const fs::path scan = dir.path() / "scan.pdf";
    // The temporary stream closes at the end of this statement, so the scan is completely written
    // before either program reads it.
    std::ofstream(scan, std::ios::binary) << pv::JoinPdfs(documents);

    // Two workers match the -j 2 given to both programs below. The process has to stay up while
    // pellavine-cli runs.
    const pvtest::StandinProcess standin(PELLAVINE_STANDIN_PATH, dir.path(), kApiKey, kSecretKey,
                                         {"--workers", "2"});
    if (!standin.Ready()) {
        std::fprintf(stderr, "bench_searchable_pdf: the stand-in did not start: %s\n",
                     standin.Log().c_str());
        return 1;
    }
    const fs::path appDir = dir.path() / "app";
    fs::create_directories(appDir);
    fs::copy_file(PELLAVINE_CLI_PATH, appDir / "pellavine-cli");
    std::ofstream(appDir / "config.cfg")
        << pvtest::ServiceConfig(standin.HostPort(), (certs / "ca.pem").string());

    const double ours = Seconds({(appDir / "pellavine-cli").string(), "--pdf", "-j", "2", "-O",
                                 (dir.path() / "out").string(), scan.string()},
                                dir.path() / "cli.log",
                                {std::string("PELLAVINE_API_KEY=") + kApiKey,
                                 std::string("PELLAVINE_SECRET_KEY=") + kSecretKey});
    const fs::path oursPdf = dir.path() / "out" / "scan.pdf";
    // The output is checked as well as the exit code, because its size and text are read further
    // down.
    if (ours <= 0 || !fs::exists(oursPdf)) {
        std::fprintf(stderr, "bench_searchable_pdf: pellavine-cli failed\n%s",
                     pvtest::ReadFile(dir.path() / "cli.log").c_str());
        return 1;
    }
    const fs::path theirsPdf = dir.path() / "ocrmypdf.pdf";
    const double theirs = Seconds({pvtest::FindProgram("ocrmypdf"), "--output-type", "pdf", "-j",
                                   "2", "-l", "chi_sim+eng", scan.string(), theirsPdf.string()},
                                  dir.path() / "ocrmypdf.log");
    if (theirs <= 0) {
        std::fprintf(stderr, "bench_searchable_pdf: ocrmypdf failed\n%s",
                     pvtest::ReadFile(dir.path() / "ocrmypdf.log").c_str());
        return 1;
    }
    const double oursText = TextAccuracy(oursPdf, pages, dir.path());
    const double theirsText = TextAccuracy(theirsPdf, pages, dir.path());

    // Below 1 means ours was faster: 12 s against 15 s prints 0.800.
    std::printf("searchable_pdf_time_vs_ocrmypdf %.3f ratio\n", ours / theirs);
    std::printf("searchable_pdf_seconds %.1f s (ocrmypdf %.1f s)\n", ours, theirs);
    std::printf(
        "searchable_pdf_size_vs_input %.3f ratio\n",
        static_cast<double>(fs::file_size(oursPdf)) / static_cast<double>(fs::file_size(scan)));
    // Prints 0 when theirs has no correct text, which avoids a division by zero.
    std::printf("searchable_pdf_text_vs_ocrmypdf %.3f ratio\n",
                theirsText > 0 ? oursText / theirsText : 0.0);
    std::printf("searchable_pdf_text_accuracy %.3f (ocrmypdf %.3f)\n", oursText, theirsText);
    return 0;
}

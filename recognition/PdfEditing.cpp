#include "recognition/PdfEditing.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>

namespace pv::pdf {

namespace {

std::string Written(QPDF& pdf) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // Streams already compressed stay as they are (images are not decoded again); new ones
    // and plain ones are compressed.
    writer.setCompressStreams(true);
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// The page's crop box.
QPDFObjectHandle::Rectangle CropOf(QPDFPageObjectHelper& page) {
    return page.getCropBox().getArrayAsRectangle();
}

ViewedSize ViewedOf(QPDFPageObjectHelper& page) {
    const QPDFObjectHandle::Rectangle crop = CropOf(page);
    const double w = std::fabs(crop.urx - crop.llx);
    const double h = std::fabs(crop.ury - crop.lly);
    long long rotate = 0;
    QPDFObjectHandle r = page.getAttribute("/Rotate", false);
    if (r.isInteger()) {
        rotate = ((r.getIntValue() % 360) + 360) % 360;
    }
    return rotate == 90 || rotate == 270 ? ViewedSize{h, w} : ViewedSize{w, h};
}

// Qt embeds only the glyphs used but names the font as the whole one; readers tell a subset
// by a tag of six capitals before its name. The tag comes from the subset's bytes, so that
// two subsets of one font in a joined document keep apart.
void TagSubsets(QPDF& layer) {
    for (QPDFObjectHandle& font : layer.getAllObjects()) {
        if (!font.isDictionary() || !font.getKey("/Type").isNameAndEquals("/Font") ||
            !font.getKey("/Subtype").isNameAndEquals("/Type0") ||
            !font.getKey("/BaseFont").isName()) {
            continue;
        }
        QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
        if (!descendants.isArray() || descendants.getArrayNItems() < 1) {
            continue;
        }
        QPDFObjectHandle cidFont = descendants.getArrayItem(0);
        QPDFObjectHandle descriptor = cidFont.getKey("/FontDescriptor");
        QPDFObjectHandle file = descriptor.getKey("/FontFile2");
        if (!file.isStream()) {
            continue;
        }
        const std::shared_ptr<Buffer> bytes = file.getRawStreamData();
        std::size_t hash = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()));
        std::string tag;
        for (int i = 0; i < 6; ++i) {
            tag += static_cast<char>('A' + hash % 26);
            hash /= 26;
        }
        const std::string base = font.getKey("/BaseFont").getName();
        if (base.size() > 8 && base[7] == '+') {
            continue;  // tagged already
        }
        const QPDFObjectHandle name = QPDFObjectHandle::newName("/" + tag + "+" + base.substr(1));
        font.replaceKey("/BaseFont", name);
        cidFont.replaceKey("/BaseFont", name);
        if (descriptor.isDictionary()) {
            descriptor.replaceKey("/FontName", name);
        }
    }
}

// Runs f, turning libqpdf's exceptions into EditError.
template <typename F>
auto Guard(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        throw EditError{e.what()};
    }
}

}  // namespace

struct Editor::Impl {
    QPDF pdf;
    // The layers and their bytes: what was copied from them is read when pdf is written.
    std::vector<std::unique_ptr<std::string>> layerBytes;
    std::vector<std::unique_ptr<QPDF>> layers;
};

Editor::Editor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Editor::~Editor() = default;
Editor::Editor(Editor&&) noexcept = default;
Editor& Editor::operator=(Editor&&) noexcept = default;

Editor Editor::FromFile(const std::string& path) {
    return Guard([&] {
        auto impl = std::make_unique<Impl>();
        impl->pdf.setSuppressWarnings(true);
        impl->pdf.processFile(path.c_str());
        return Editor(std::move(impl));
    });
}

Editor Editor::FromPicture(const PicturePage& p) {
    return Guard([&] {
        auto impl = std::make_unique<Impl>();
        QPDF& pdf = impl->pdf;
        pdf.emptyPDF();
        QPDFObjectHandle picture = QPDFObjectHandle::newStream(&pdf);
        picture.replaceDict(QPDFObjectHandle::parse(
            "<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.width) + " /Height " +
            std::to_string(p.height) + " /ColorSpace " + (p.gray ? "/DeviceGray" : "/DeviceRGB") +
            " /BitsPerComponent 8 >>"));
        // A JPEG keeps its own bytes; rows are compressed when written.
        picture.replaceStreamData(
            p.data, p.dct ? QPDFObjectHandle::newName("/DCTDecode") : QPDFObjectHandle::newNull(),
            QPDFObjectHandle::newNull());
        const std::string w = std::to_string(p.pageWidth);
        const std::string h = std::to_string(p.pageHeight);
        QPDFObjectHandle content =
            QPDFObjectHandle::newStream(&pdf, "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n");
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + w + " " + h +
                                    "] /Resources << /XObject << >> >> >>"));
        page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", picture);
        page.replaceKey("/Contents", content);
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
        return Editor(std::move(impl));
    });
}

std::vector<ViewedSize> Editor::Pages() const {
    return Guard([&] {
        std::vector<ViewedSize> sizes;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(impl_->pdf).getAllPages()) {
            sizes.push_back(ViewedOf(page));
        }
        return sizes;
    });
}

// Lays the layer's pages over the pages of target: layerOf[i] the layer page of target's
// page i, or -1 for none. The words are made invisible (text render mode 3); the page's own
// content is wrapped in q/Q so that what it leaves in the graphics state cannot move them.
void Editor::LayOver(const std::string& layerPdf, const std::vector<int>& layerOf) {
    Guard([&] {
        QPDF& target = impl_->pdf;
        const std::string& bytes =
            *impl_->layerBytes.emplace_back(std::make_unique<std::string>(layerPdf));
        QPDF& layer = *impl_->layers.emplace_back(std::make_unique<QPDF>());
        layer.processMemoryFile("text layer", bytes.data(), bytes.size());
        TagSubsets(layer);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(target).getAllPages();
        std::vector<QPDFPageObjectHelper> layers = QPDFPageDocumentHelper(layer).getAllPages();
        for (std::size_t i = 0; i < pages.size() && i < layerOf.size(); ++i) {
            const int l = layerOf[i];
            if (l < 0 || static_cast<std::size_t>(l) >= layers.size()) {
                continue;
            }
            QPDFPageObjectHelper& page = pages[i];
            layers[l].addPageContents(QPDFObjectHandle::newStream(&layer, "3 Tr\n"), true);
            const QPDFObjectHandle form =
                target.copyForeignObject(layers[l].getFormXObjectForPage());
            QPDFObjectHandle resources = page.getAttribute("/Resources", true);
            if (!resources.isDictionary()) {
                resources = QPDFObjectHandle::newDictionary();
                page.getObjectHandle().replaceKey("/Resources", resources);
            }
            resources.mergeResources(QPDFObjectHandle::parse("<< /XObject << >> >>"));
            int suffix = 0;
            const std::string name = resources.getUniqueResourceName("/PvText", suffix);
            resources.getKey("/XObject").replaceKey(name, form);
            const std::string place =
                page.placeFormXObject(form, name, CropOf(page), true, true, true);
            page.addPageContents(QPDFObjectHandle::newStream(&target, "q\n"), true);
            page.addPageContents(QPDFObjectHandle::newStream(&target, "\nQ\nq\n" + place + "\nQ\n"),
                                 false);
        }
    });
}

std::string Editor::Write() {
    return Guard([&] { return Written(impl_->pdf); });
}

std::string Join(const std::vector<std::string>& documents) {
    return Guard([&] {
        QPDF joined;
        joined.emptyPDF();
        QPDFPageDocumentHelper out(joined);
        // The sources must live until the joined document is written.
        std::vector<std::unique_ptr<QPDF>> sources;
        for (const std::string& document : documents) {
            auto source = std::make_unique<QPDF>();
            source->setSuppressWarnings(true);
            source->processMemoryFile("document", document.data(), document.size());
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source).getAllPages()) {
                out.addPage(page, false);
            }
            sources.push_back(std::move(source));
        }
        return Written(joined);
    });
}

}  // namespace pv::pdf

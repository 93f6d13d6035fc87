// What the kit keeps per document, font and picture (shared by its source files).
#pragma once

// JSON first: clang needs it complete where qpdf's headers use it in containers.
#include <qpdf/JSON.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pdfkit/pdf_kit.h"
#include "platform/sys/errors.h"
#include "platform/sys/lazy_library.h"

namespace tolvrek {

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct PdfKit::Document {
    int id = 0;
    std::shared_ptr<Bytes> source;  // qpdf reads loaded files from this buffer
    std::shared_ptr<QPDF> qpdf;
    std::string version;  // forced version, empty: the file's own
    // New content per page (by object), recorded until the next flush.
    std::map<QPDFObjGen, CairoSurface> drawings;
    // Documents (and their buffers) whose objects were copied in: qpdf reads their
    // stream data only when writing, so they live as long as this document.
    std::vector<std::shared_ptr<void>> keep_alive;
    std::vector<QPDFObjectHandle> outlines;  // outline ID - 1
    std::shared_ptr<Bytes> written;          // cache of the last write, for rendering
    int drawn_forms = 0;
};

struct PdfKit::Font {
    String name;         // what FontName reports
    std::string family;  // what pango is asked for
    bool bold = false;
    bool italic = false;
};

struct PdfKit::Image {
    std::shared_ptr<cairo_surface_t> surface;
    double width = 0;  // pixels, or points for metafiles
    double height = 0;
};

template <class T>
T PdfKit::Broken(T fallback) const {
    try {
        throw;
    } catch (const EAbort&) {
        throw;
    } catch (const ELibraryUnavailable& missing) {
        last_error_ = kPdfErrLibraryMissing;
        missing_library_ = missing.what();
    } catch (const std::exception&) {
        last_error_ = kPdfErrDamaged;
    }
    return fallback;
}

inline constexpr double kA4Width = 595, kA4Height = 842;

// The pages of a document, in order.
std::vector<QPDFPageObjectHelper> Pages(QPDF& q);

// Writes the document as qpdf holds it (unencrypted) into memory.
std::shared_ptr<Bytes> WritePdf(QPDF& qpdf, const std::string& version);

}  // namespace tolvrek

/*
 * Keeps a semicolon-separated extension list per image format, seeded from kFormats and extendable
 * at run time, and maps an extension back to its format. A single FormatTable built on the first
 * call to Table() holds the lists under one mutex; the public functions only forward to it.
 */
#include "platform/imaging/image_formats.h"

#include <array>
#include <mutex>

namespace tolvrek {
namespace {

struct FormatEntry {
    ImageFileFormat format;
    StringView default_extensions;
};

// Row order must match ImageFileFormat's declaration order, since Index uses the enum's value as
// the row.
constexpr std::array<FormatEntry, 7> kFormats{{
    {ImageFileFormat::Bmp, u"bmp;dib;rle"},
    {ImageFileFormat::Jpeg, u"jpg;jpeg;jpe;jif;jfif"},
    {ImageFileFormat::Png, u"png"},
    {ImageFileFormat::Gif, u"gif"},
    {ImageFileFormat::Tiff, u"tif;tiff;fax;g3n;g3f"},
    {ImageFileFormat::Webp, u"webp"},
    {ImageFileFormat::Ico, u"ico"},
}};

class FormatTable {
  public:
    FormatTable() { RestoreDefaults(); }

    void RestoreDefaults() {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < kFormats.size(); ++i)
            extensions_[i] = String(kFormats[i].default_extensions);
    }

    String Extensions(ImageFileFormat format) {
        std::lock_guard lock(mutex_);
        return extensions_[Index(format)];
    }

    void Add(ImageFileFormat format, StringView extension) {
        if (extension.empty()) return;
        std::lock_guard lock(mutex_);
        String& list = extensions_[Index(format)];
        // An extension already present is not added again; a new one is appended lower-cased, e.g.
        // "APNG" on Png gives "png;apng".
        if (!ListHolds(list, extension)) list += u";" + AsciiLowerCase(extension);
    }

    std::optional<ImageFileFormat> FormatOf(StringView extension) {
        // One leading dot is dropped; "." alone becomes empty and yields nullopt.
        if (!extension.empty() && extension.front() == u'.') extension.remove_prefix(1);
        if (extension.empty()) return std::nullopt;
        std::lock_guard lock(mutex_);
        // The first match in enum order wins, so an extension held by two lists selects the
        // earlier format.
        for (std::size_t i = 0; i < kFormats.size(); ++i)
            if (ListHolds(extensions_[i], extension)) return kFormats[i].format;
        return std::nullopt;
    }

  private:
    static std::size_t Index(ImageFileFormat format) { return static_cast<std::size_t>(format); }

    // Splits at each ';'; an empty list yields one empty item, which never equals the non-empty
    // extensions callers pass.
    static bool ListHolds(StringView list, StringView extension) {
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(u';', start);
            if (end == StringView::npos) end = list.size();
            if (SameTextAscii(list.substr(start, end - start), extension)) return true;
            start = end + 1;
        }
        return false;
    }

    std::mutex mutex_;
    std::array<String, kFormats.size()> extensions_;
};

// The table belongs to the imaging layer as a whole, like the format list of an image
// library; it is built on first use and lives until the process ends.
FormatTable& Table() {
    static FormatTable table;
    return table;
}

}  // namespace

String ImageFormatExtensions(ImageFileFormat format) {
    return Table().Extensions(format);
}

void AddImageFormatExtension(ImageFileFormat format, StringView extension) {
    Table().Add(format, extension);
}

std::optional<ImageFileFormat> ImageFormatOfExtension(StringView extension) {
    return Table().FormatOf(extension);
}

void RestoreDefaultImageFormats() {
    Table().RestoreDefaults();
}

}  // namespace tolvrek

#include "client/combine_pdf.h"

#include <unistd.h>

#include "platform/pdfkit/qpdf_headers.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "client/command_line.h"
#include "client/convert_all.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using Object = QPDFObjectHandle;

struct MessagePdf {
    std::string path;
    std::string subject, sender, date_text;
    bool dated = false;
    std::int64_t when = 0;  // UTC seconds
    size_t order = 0;       // position among the parts, for equal dates
};

int Digits(const std::string& text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "D:20261201091500+01'00'": the time in UTC seconds and as the bookmark shows it
// ("2026-12-01 09:15"), in the writer's own offset.
bool ReadPdfDate(const std::string& date, std::int64_t& when, std::string& text) {
    const size_t at = date.rfind("D:", 0) == 0 ? 2 : 0;
    const int year = Digits(date, at, 4), month = Digits(date, at + 4, 2),
              day = Digits(date, at + 6, 2);
    int hour = Digits(date, at + 8, 2), minute = Digits(date, at + 10, 2),
        second = Digits(date, at + 12, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (hour < 0) hour = 0;
    if (minute < 0) minute = 0;
    if (second < 0) second = 0;
    int offset = 0;
    const size_t zone = at + 14;
    if (zone < date.size() && (date[zone] == '+' || date[zone] == '-')) {
        const int hours = Digits(date, zone + 1, 2);
        const int minutes = Digits(date, zone + 4, 2);
        offset = (hours < 0 ? 0 : hours) * 60 + (minutes < 0 ? 0 : minutes);
        if (date[zone] == '-') offset = -offset;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    when = static_cast<std::int64_t>(timegm(&tm)) - offset * 60;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", year, month, day, hour,
                  minute);
    text = buffer;
    return true;
}

std::string InfoText(QPDF& pdf, const char* key) {
    Object info = pdf.getTrailer().getKey("/Info");
    if (!info.isDictionary() || !info.getKey(key).isString()) return {};
    return info.getKey(key).getUTF8Value();
}

std::string BookmarkTitle(const MessagePdf& part) {
    const std::string dash = " \xE2\x80\x94 ";  // em dash
    return (part.dated ? part.date_text : std::string("(no date)")) + dash +
           (part.sender.empty() ? std::string("(no sender)") : part.sender) + dash +
           (part.subject.empty() ? std::string("(no subject)") : part.subject);
}

// Deflated bytes.
std::string Deflated(std::string_view bytes) {
    std::string out;
    Pl_String sink("deflated", nullptr, out);
    Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    flate.finish();
    return out;
}

// A PDF file written front to back: streams go out at once, other objects in small
// deflated object streams, and only the objects' places are kept for the
// cross-reference stream at the end.
class PdfFileWriter {
  public:
    PdfFileWriter(const std::string& path, const std::string& version) : path_(path) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
        // Object streams need PDF 1.5. The second line's bytes above 127 tell transfer
        // programs the file is binary.
        Put("%PDF-" + std::max(version, std::string("1.5")) + "\n%\xE2\xE3\xCF\xD3\n");
    }
    ~PdfFileWriter() {
        if (file_) Abandon();
    }
    PdfFileWriter(const PdfFileWriter&) = delete;
    PdfFileWriter& operator=(const PdfFileWriter&) = delete;

    // A number for an object written later.
    int Reserve() {
        places_.push_back({});
        return static_cast<int>(places_.size()) - 1;
    }

    // Writes object id: text of a dictionary, array or other direct object, and the
    // stream's bytes when stream is given (text then being the stream's dictionary).
    void Write(int id, const std::string& text, const std::string_view* stream = nullptr) {
        if (!stream) {
            batch_ids_.push_back(id);
            batch_offsets_.push_back(batch_.size());
            batch_ += text;
            batch_ += '\n';
            if (batch_ids_.size() >= kBatchObjects || batch_.size() >= kBatchBytes) Flush();
            return;
        }
        places_.at(static_cast<size_t>(id)) = {1, offset_, 0};
        Put(std::to_string(id) + " 0 obj\n" + text + "\nstream\n");
        Put(*stream);
        Put("\nendstream\nendobj\n");
    }

    // The cross-reference stream, which is also the trailer; closes the file.
    void Finish(int root_id) {
        Flush();
        for (size_t id = 1; id < places_.size(); ++id)
            if (places_[id].type == 0) Write(static_cast<int>(id), "null");
        Flush();
        const int xref_id = Reserve();
        places_[static_cast<size_t>(xref_id)] = {1, offset_, 0};
        const int width = offset_ >> 32 ? 8 : 4;
        std::string table;
        table.reserve(places_.size() * static_cast<size_t>(width + 3));
        for (size_t id = 0; id < places_.size(); ++id) {
            const Place& place = places_[id];
            table += static_cast<char>(place.type);
            for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
                table += static_cast<char>((place.where >> shift) & 0xFF);
            const unsigned second = id == 0 ? 0xFFFF : place.index;
            table += static_cast<char>((second >> 8) & 0xFF);
            table += static_cast<char>(second & 0xFF);
        }
        const std::string data = Deflated(table);
        const std::string id = FileId();
        const std::uint64_t start = offset_;
        Put(std::to_string(xref_id) + " 0 obj\n<< /Type /XRef /Size " +
            std::to_string(places_.size()) + " /W [1 " + std::to_string(width) + " 2] /Root " +
            std::to_string(root_id) + " 0 R /ID [<" + id + "> <" + id +
            ">] /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n");
        Put(data);
        Put("\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n");
        FILE* file = std::exchange(file_, nullptr);
        const bool written = std::fflush(file) == 0 && !std::ferror(file);
        const int error = errno;
        if (std::fclose(file) != 0 || !written)
            throw std::runtime_error("cannot write " + path_ + ": " +
                                     std::strerror(written ? errno : error));
    }

    // Closes and removes the unfinished file.
    void Abandon() {
        if (file_) std::fclose(std::exchange(file_, nullptr));
        ::unlink(path_.c_str());
    }

  private:
    static constexpr size_t kBatchObjects = 100;
    static constexpr size_t kBatchBytes = 64 * 1024;

    struct Place {
        unsigned char type = 0;   // 0 free, 1 at an offset, 2 in an object stream
        std::uint64_t where = 0;  // the offset, or the object stream's number
        unsigned index = 0;       // the place inside the object stream
    };

    // The waiting objects as one object stream.
    void Flush() {
        if (batch_ids_.empty()) return;
        const int stream_id = Reserve();
        std::string header;
        for (size_t i = 0; i < batch_ids_.size(); ++i) {
            places_.at(static_cast<size_t>(batch_ids_[i])) = {
                2, static_cast<std::uint64_t>(stream_id), static_cast<unsigned>(i)};
            header += std::to_string(batch_ids_[i]) + ' ' + std::to_string(batch_offsets_[i]) + ' ';
        }
        header.back() = '\n';
        const std::string data = Deflated(header + batch_);
        const std::string_view bytes(data);
        const size_t count = batch_ids_.size();
        batch_.clear();
        batch_ids_.clear();
        batch_offsets_.clear();
        Write(stream_id,
              "<< /Type /ObjStm /N " + std::to_string(count) + " /First " +
                  std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
                  std::to_string(data.size()) + " >>",
              &bytes);
    }

    void Put(std::string_view bytes) {
        if (bytes.empty()) return;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
        offset_ += bytes.size();
    }

    // 16 bytes, as hexadecimal digits, that no other file is likely to have.
    static std::string FileId() {
        std::random_device random;
        std::string hex;
        char digits[9];
        for (int i = 0; i < 4; ++i) {
            std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
            hex += digits;
        }
        return hex;
    }

    std::string path_;
    FILE* file_ = nullptr;
    std::uint64_t offset_ = 0;
    std::vector<Place> places_{Place{}};  // by object number; 0 is the free list's head
    std::string batch_;                   // objects waiting for their object stream
    std::vector<int> batch_ids_;
    std::vector<size_t> batch_offsets_;
};

// A name as PDF writes it: bytes outside the visible ASCII range, delimiters and '#'
// as #XX.
std::string NameText(const std::string& name) {
    std::string out = "/";
    for (size_t i = name.rfind('/', 0) == 0 ? 1 : 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x21 || c > 0x7E || std::strchr("#()<>[]{}/%", c)) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "#%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool IsTreeNode(Object object) {
    if (!object.isDictionary()) return false;
    Object type = object.getKey("/Type");
    return type.isNameAndEquals("/Pages") || type.isNameAndEquals("/Catalog");
}

// Copies the pages of one message's PDF into out, and everything they use, under new
// object numbers; the pages' numbers are added to kids. Objects are written as they are
// reached, so nothing of the part is held beyond its own reading.
class PageCopier {
  public:
    PageCopier(PdfFileWriter& out, int pages_id) : out_(out), pages_id_(pages_id) {}

    void Copy(QPDF& pdf, std::vector<int>& kids) {
        // Attributes a page takes from the page tree become its own.
        pdf.pushInheritedAttributesToPage();
        const std::vector<Object> pages = pdf.getAllPages();
        for (const Object& page : pages) {
            const int id = IdOf(page);
            page_ids_.insert(id);
            kids.push_back(id);
        }
        while (!pending_.empty()) {
            auto [id, object] = pending_.front();
            pending_.pop_front();
            std::string text;
            if (object.isStream()) {
                const std::shared_ptr<Buffer> data = object.getRawStreamData();
                Direct(object.getDict(), text, 0, "/Length", std::to_string(data->getSize()));
                const std::string_view bytes(reinterpret_cast<const char*>(data->getBuffer()),
                                             data->getSize());
                out_.Write(id, text, &bytes);
            } else if (page_ids_.count(id)) {
                Direct(object, text, 0, "/Parent", std::to_string(pages_id_) + " 0 R");
                out_.Write(id, text);
            } else {
                Direct(object, text, 0);
                out_.Write(id, text);
            }
        }
    }

  private:
    int IdOf(Object object) {
        const auto [at, added] = ids_.emplace(object.getObjGen(), 0);
        if (added) {
            at->second = out_.Reserve();
            pending_.emplace_back(at->second, object);
        }
        return at->second;
    }

    // The object's text; indirect objects inside become references to their copies.
    // A dictionary at the top gets key replaced by replacement, when key is given.
    void Direct(Object object, std::string& text, int depth, const char* key = nullptr,
                const std::string& replacement = {}) {
        if (depth > 0 && object.isIndirect()) {
            // The page tree and catalog of the part stay behind; a link to one of them
            // has nothing to lead to here.
            if (object.isNull() || IsTreeNode(object)) {
                text += "null";
            } else {
                text += std::to_string(IdOf(object)) + " 0 R";
            }
            return;
        }
        if (depth > 400) throw std::runtime_error("objects nested too deeply");
        if (object.isDictionary()) {
            text += "<<";
            for (const std::string& name : object.getKeys()) {
                if (key && name == key) continue;
                text += NameText(name);
                text += ' ';
                Direct(object.getKey(name), text, depth + 1);
                text += '\n';
            }
            if (key) text += NameText(key) + ' ' + replacement + '\n';
            text += ">>";
        } else if (object.isArray()) {
            text += '[';
            const int count = object.getArrayNItems();
            for (int i = 0; i < count; ++i) {
                if (i > 0) text += ' ';
                Direct(object.getArrayItem(i), text, depth + 1);
            }
            text += ']';
        } else if (object.isName()) {
            text += NameText(object.getName());
        } else if (object.isInteger()) {
            text += std::to_string(object.getIntValue());
        } else if (object.isString() || object.isReal() || object.isBool()) {
            text += object.unparse();
        } else {
            text += "null";
        }
    }

    PdfFileWriter& out_;
    int pages_id_;
    std::map<QPDFObjGen, int> ids_;
    std::set<int> page_ids_;
    std::deque<std::pair<int, Object>> pending_;
};

void CopyPages(QPDF& pdf, PdfFileWriter& out, int pages_id, std::vector<int>& kids) {
    PageCopier(out, pages_id).Copy(pdf, kids);
}

// The page tree over kids, a bookmark and a page label for each message's first page,
// and the catalog.
void WriteCatalog(PdfFileWriter& out, int pages_id, int catalog_id, const std::vector<int>& kids,
                  const std::vector<std::pair<int, const MessagePdf*>>& starts) {
    std::string tree = "<< /Type /Pages /Count " + std::to_string(kids.size()) + " /Kids [";
    for (size_t i = 0; i < kids.size(); ++i)
        tree += (i % 10 == 0 ? "\n" : " ") + std::to_string(kids[i]) + " 0 R";
    out.Write(pages_id, tree + "\n] >>");

    const int outlines_id = out.Reserve();
    std::vector<int> items;
    for (size_t i = 0; i < starts.size(); ++i)
        items.push_back(out.Reserve());
    std::string labels;
    for (size_t i = 0; i < starts.size(); ++i) {
        const auto& [first, part] = starts[i];
        std::string item = "<< /Title " + Object::newUnicodeString(BookmarkTitle(*part)).unparse() +
                           " /Parent " + std::to_string(outlines_id) + " 0 R /Dest [" +
                           std::to_string(kids.at(static_cast<size_t>(first))) + " 0 R /Fit]";
        if (i > 0) item += " /Prev " + std::to_string(items[i - 1]) + " 0 R";
        if (i + 1 < items.size()) item += " /Next " + std::to_string(items[i + 1]) + " 0 R";
        out.Write(items[i], item + " >>");
        labels += "\n" + std::to_string(first) + " << /S /D /P " +
                  Object::newUnicodeString(std::to_string(i + 1) + "-").unparse() + " >>";
    }
    out.Write(outlines_id, "<< /Type /Outlines /First " + std::to_string(items.front()) +
                               " 0 R /Last " + std::to_string(items.back()) + " 0 R /Count " +
                               std::to_string(items.size()) + " >>");
    out.Write(catalog_id, "<< /Type /Catalog /Pages " + std::to_string(pages_id) +
                              " 0 R /Outlines " + std::to_string(outlines_id) +
                              " 0 R /PageMode /UseOutlines /PageLabels << /Nums [" + labels +
                              "\n] >> >>");
}

}  // namespace

std::string CombinePdfs(const std::vector<std::string>& paths, const std::string& dest) {
    // First the parts' facts only, each file closed again at once.
    std::vector<MessagePdf> parts;
    parts.reserve(paths.size());
    std::string version = "1.4";
    for (size_t i = 0; i < paths.size(); ++i) {
        MessagePdf part;
        part.path = paths[i];
        part.order = i;
        try {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processFile(part.path.c_str());
            part.subject = InfoText(pdf, "/Title");
            part.sender = InfoText(pdf, "/Author");
            part.dated = ReadPdfDate(InfoText(pdf, "/CreationDate"), part.when, part.date_text);
            version = std::max(version, pdf.getPDFVersion());
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            return "Cannot read " + part.path + ": " + error.what();
        }
        parts.push_back(std::move(part));
    }
    // Oldest first; undated messages last, in their given order.
    std::stable_sort(parts.begin(), parts.end(), [](const MessagePdf& a, const MessagePdf& b) {
        if (a.dated != b.dated) return a.dated;
        return a.dated && a.when < b.when;
    });

    const std::string partial = dest + ".part";
    try {
        PdfFileWriter out(partial, version);
        const int pages_id = out.Reserve();
        const int catalog_id = out.Reserve();
        std::vector<int> kids;
        std::vector<std::pair<int, const MessagePdf*>> starts;  // first page of each message
        for (const MessagePdf& part : parts) {
            // One part open at a time: its objects go out as they are read, and it is
            // closed before the next is opened.
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processFile(part.path.c_str());
            const size_t first = kids.size();
            CopyPages(pdf, out, pages_id, kids);
            if (kids.size() > first) starts.emplace_back(static_cast<int>(first), &part);
        }
        if (starts.empty()) {
            out.Abandon();
            return "None of the messages made a PDF page to combine";
        }
        WriteCatalog(out, pages_id, catalog_id, kids, starts);
        out.Finish(catalog_id);
        if (std::rename(partial.c_str(), dest.c_str()) != 0) {
            ::unlink(partial.c_str());
            return "Cannot write " + dest;
        }
    } catch (const std::bad_alloc&) {
        ::unlink(partial.c_str());
        throw;
    } catch (const std::exception& error) {
        ::unlink(partial.c_str());
        return "Cannot combine the PDFs into " + dest + ": " + error.what();
    }
    return {};
}

}  // namespace tolvrek

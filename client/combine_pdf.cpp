#include "client/combine_pdf.h"

#include <unistd.h>

#include "platform/pdfkit/qpdf_headers.h"

#include <qpdf/ClosedFileInputSource.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>

#include "client/command_line.h"
#include "client/convert_all.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using Object = QPDFObjectHandle;

struct MessagePdf {
    std::string path;
    std::shared_ptr<QPDF> pdf;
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

bool StartsWithDash(const String& text) {
    return !text.empty() && text[0] == u'-';
}

}  // namespace

std::string CombinePdfs(const std::vector<std::string>& paths, const std::string& dest) {
    std::vector<MessagePdf> parts;
    parts.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        MessagePdf part;
        part.path = paths[i];
        part.order = i;
        part.pdf = std::make_shared<QPDF>();
        part.pdf->setSuppressWarnings(true);
        try {
            // Read through a source that holds its file open only while it reads, so
            // that a mailbox of thousands of messages needs no more open files than one.
            auto input = std::make_shared<ClosedFileInputSource>(part.path.c_str());
            part.pdf->processInputSource(input);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            return "Cannot read " + part.path + ": " + error.what();
        }
        part.subject = InfoText(*part.pdf, "/Title");
        part.sender = InfoText(*part.pdf, "/Author");
        part.dated = ReadPdfDate(InfoText(*part.pdf, "/CreationDate"), part.when, part.date_text);
        parts.push_back(std::move(part));
    }
    // Oldest first; undated messages last, in their given order.
    std::stable_sort(parts.begin(), parts.end(), [](const MessagePdf& a, const MessagePdf& b) {
        if (a.dated != b.dated) return a.dated;
        return a.dated && a.when < b.when;
    });

    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper pages(out);
    Object outlines = out.makeIndirectObject(Object::newDictionary());
    outlines.replaceKey("/Type", Object::newName("/Outlines"));
    std::vector<Object> items;
    std::vector<Object> labels;
    std::vector<std::pair<int, const MessagePdf*>> starts;  // first page of each message
    int page_count = 0;
    try {
        for (const MessagePdf& part : parts) {
            const std::vector<QPDFPageObjectHelper> own =
                QPDFPageDocumentHelper(*part.pdf).getAllPages();
            if (own.empty()) continue;
            starts.emplace_back(page_count, &part);
            for (const QPDFPageObjectHelper& page : own) {
                pages.addPage(page, false);
                ++page_count;
            }
        }
        const std::vector<QPDFPageObjectHelper> all = pages.getAllPages();
        for (const auto& [first, part] : starts) {
            Object item = out.makeIndirectObject(Object::newDictionary());
            item.replaceKey("/Title", Object::newUnicodeString(BookmarkTitle(*part)));
            item.replaceKey("/Parent", outlines);
            item.replaceKey("/Dest",
                            Object::newArray(std::vector<Object>{all.at(first).getObjectHandle(),
                                                                 Object::newName("/Fit")}));
            items.push_back(item);
            Object label = Object::newDictionary();
            label.replaceKey("/S", Object::newName("/D"));
            label.replaceKey("/P", Object::newUnicodeString(std::to_string(items.size()) + "-"));
            labels.push_back(Object::newInteger(first));
            labels.push_back(label);
        }
        if (items.empty()) return "None of the messages made a PDF page to combine";
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0) items[i].replaceKey("/Prev", items[i - 1]);
            if (i + 1 < items.size()) items[i].replaceKey("/Next", items[i + 1]);
        }
        outlines.replaceKey("/First", items.front());
        outlines.replaceKey("/Last", items.back());
        outlines.replaceKey("/Count", Object::newInteger(static_cast<long long>(items.size())));
        out.getRoot().replaceKey("/Outlines", outlines);
        out.getRoot().replaceKey("/PageMode", Object::newName("/UseOutlines"));
        Object tree = Object::newDictionary();
        tree.replaceKey("/Nums", Object::newArray(labels));
        out.getRoot().replaceKey("/PageLabels", tree);

        const std::string partial = dest + ".part";
        try {
            QPDFWriter writer(out, partial.c_str());
            writer.setObjectStreamMode(qpdf_o_generate);
            writer.write();
        } catch (...) {
            ::unlink(partial.c_str());
            throw;
        }
        if (std::rename(partial.c_str(), dest.c_str()) != 0) {
            ::unlink(partial.c_str());
            return "Cannot write " + dest;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        return "Cannot combine the PDFs into " + dest + ": " + error.what();
    }
    return {};
}

std::optional<int> RunCombinedConvertAll(const std::vector<String>& args, std::ostream& out,
                                         std::ostream& err) {
    std::vector<String> rest;
    std::optional<String> combined;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == u"--combine") {
            if (i + 1 >= args.size() || args[i + 1].empty() || combined) {
                PrintUsage(err);
                return kExitUsage;
            }
            combined = args[++i];
        } else {
            rest.push_back(args[i]);
        }
    }
    if (!combined) return std::nullopt;
    // SOURCE, then PARAMS only: the messages' own PDFs go to a private folder.
    if (rest.empty() || (rest.size() > 1 && !StartsWithDash(rest[1]))) {
        err << "With --combine, give SOURCE and PARAMS but no destination folder." << std::endl;
        PrintUsage(err);
        return kExitUsage;
    }
    String params;
    for (size_t i = 1; i < rest.size(); ++i)
        params += (i > 1 ? u" " : u"") + rest[i];
    if (OutputExtension(Utf16ToUtf8(params)) != "pdf") {
        err << "--combine needs PDF output: add \"-c pdf\" to the parameters." << std::endl;
        return kExitUsage;
    }
    const std::string dest = OsPath(*combined);
    std::string pattern = OsPath(TempFolderPath()) + "tolvrek-combine-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        err << "Cannot create a temporary folder for the messages' PDFs" << std::endl;
        return kExitConverterProblem;
    }
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{pattern};

    std::vector<String> inner = {rest[0], FromOsPath(pattern)};
    if (!params.empty()) inner.push_back(params);
    std::ostringstream summary;
    const int status = RunConvertAllCommand(inner, summary, err);
    // The summary names the private folder; the reader knows the combined file.
    std::string text = summary.str();
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at))
        text.replace(at, pattern.size(), dest), at += dest.size();
    out << text;
    if (status == kExitActivationError || status == kExitUsage) return status;

    std::vector<std::string> parts;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(pattern, error))
        if (entry.is_regular_file() && entry.path().extension() == ".pdf")
            parts.push_back(entry.path().string());
    // The folder's order is the sources' order for messages of the same date.
    std::sort(parts.begin(), parts.end());
    if (parts.empty()) {
        out << "Nothing to combine into " << dest << "." << std::endl;
        return kExitConverterProblem;
    }
    const std::string problem = CombinePdfs(parts, dest);
    if (!problem.empty()) {
        out << problem << std::endl;
        return kExitConverterProblem;
    }
    out << "Combined " << parts.size() << (parts.size() == 1 ? " message" : " messages") << " into "
        << dest << "." << std::endl;
    return status;
}

}  // namespace tolvrek

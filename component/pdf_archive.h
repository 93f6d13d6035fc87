// Archival PDF (PDF/A-3b): the document's metadata as XMP agreeing with its Info
// dictionary, an sRGB output intent, associated files, and nothing a PDF/A reader
// refuses (unembedded fonts, scripts, launch actions, unprintable annotations).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "component/mail_time.h"

namespace tolvrek::component {

struct ArchiveFacts {
    std::string title;               // the message's subject
    std::string author;              // its sender
    std::optional<MailTime> created;  // its date
    MailTime modified;               // when the PDF was made
};

// How an embedded file relates to the document: the source it was made from, or data
// it carries.
enum class FileRelationship { kSource, kData };

// Marks filespec as an associated file of the document: its relationship, and the
// embedded stream's size and modification date. The caller lists it with the others
// in MakeArchival.
void MarkAssociatedFile(QPDFObjectHandle filespec, FileRelationship relationship,
                        std::size_t size, const MailTime& modified);

// Makes pdf PDF/A-3b. associated are the file entries (filespecs) to list in the catalog's
// /AF. Throws std::runtime_error with the reason when the document cannot be made
// archival (a font that is not embedded, no sRGB colour profile on the machine).
void MakeArchival(QPDF& pdf, const ArchiveFacts& facts,
                  const std::vector<QPDFObjectHandle>& associated);

// Writer settings an archival document needs: PDF 1.7, no encryption, every stream
// decodable by the standard's filters (LZW is rewritten as Flate).
void SetArchivalWriting(QPDFWriter& writer);

// The sRGB profile's bytes, read once; empty when none of the known places holds one.
const std::string& SrgbProfile();

}  // namespace tolvrek::component

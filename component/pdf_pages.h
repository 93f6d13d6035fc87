// Attachments shown as pages after the message's own: pictures scaled to fit with their
// name below, the pages of attached PDFs, texts, tables and attached messages laid out
// by the host's HTML engine, Office documents through LibreOffice when it is installed;
// and the outline that leads to them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "component/mail_message.h"

namespace tolvrek::component {

// Makes a UTF-8 HTML document into a PDF file and gives its path; returns the problem
// as a sentence, empty on success.
using HtmlPdfMaker = std::function<std::string(const std::string& html, std::string& pdf_path)>;

// Renders a message's page as the converter shows it; listed receives the attachments
// the page lists.
using MessageRenderer = std::function<std::string(const MailMessage& message,
                                                  std::vector<const MailAttachment*>& listed)>;

struct OutlineNode {
    std::string title;
    int page = 0;  // zero-based, in the finished document
    std::vector<OutlineNode> children;
};

class AttachmentPages {
  public:
    // Pages go to the end of target. A folder of the caller's own takes the files an
    // outside converter needs. archival: pages that cannot be part of an archival PDF
    // (an attached PDF with fonts it does not carry) are shown as a notice instead.
    AttachmentPages(QPDF& target, HtmlPdfMaker make_pdf, MessageRenderer render_message,
                    std::string work_folder, bool archival);
    ~AttachmentPages();

    // Appends the pages of each attachment in turn, and one outline entry for each that
    // got pages (an attached message's entry holds the entries of its own attachments).
    void Append(const std::vector<const MailAttachment*>& attachments,
                std::vector<OutlineNode>& outline);

  private:
    void AppendOne(const MailAttachment& attachment, int depth, std::vector<OutlineNode>& outline);
    bool AppendHtml(const std::string& html);
    bool AppendPdfBytes(const std::string& name, const std::string& bytes, bool from_office);
    void AppendNotice(const std::string& text);
    bool AppendMessage(const MailAttachment& attachment, int depth, OutlineNode& node);
    // A TIFF's frames as pages, or a notice when none can be read.
    bool AppendTiff(const std::string& name, const std::string& data);
    // An Office document converted by LibreOffice, or a notice saying why it is not.
    bool AppendOffice(const std::string& name, const std::string& data);
    std::string OfficeToPdf(const std::string& office, const std::string& name,
                            const std::string& data);
    int PageCount() const;

    QPDF& target_;
    HtmlPdfMaker make_pdf_;
    MessageRenderer render_message_;
    std::string work_folder_;
    bool archival_;
    int converted_ = 0;
    // The documents whose pages were copied are read until the target is written.
    std::vector<std::shared_ptr<QPDF>> sources_;
    std::vector<std::shared_ptr<std::string>> buffers_;
};

// Replaces the document's outline with these entries (pages counted from zero).
void WriteOutline(QPDF& pdf, const std::vector<OutlineNode>& entries);

// The outline of a message with attachment pages: "Message" for its first page, then
// the attachments' entries.
std::vector<OutlineNode> MessageOutline(std::vector<OutlineNode> attachments);

}  // namespace tolvrek::component

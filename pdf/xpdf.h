// TxPDF: the library's PDF document object. It is the PDF kit plus what the
// conversions need on top: loading files another process still writes, kept streams
// behind direct-access handles, readable error texts, the standard fonts by name,
// producer and version handling that keeps the outlines, paper names, PDF/A modes,
// page normalisation that moves the annotations too, EPS/XPS/numbered page files,
// a multi-page TIFF through PDFium for documents with shading patterns, page
// extraction by a range text and pages turned into pictures of themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pdfkit/pdf_kit.h"
#include "platform/sys/text.h"

namespace tolvrek {

class TPdfiumDocument;

enum TPageUnits { dpuMM, dpuInch };
enum TPDFA_Ver { pdfa_none, pdfa_1b, pdfa_2b, pdfa_2u, pdfa_3b, pdfa_3u };

// A file opened read-only while other processes may read and write it, with its
// bytes; it stays open as long as the document read from it is in use.
class TSharedReadStream {
  public:
    // Raises EFOpenError when the file cannot be opened or read.
    explicit TSharedReadStream(StringView file_name);
    ~TSharedReadStream();
    TSharedReadStream(const TSharedReadStream&) = delete;
    TSharedReadStream& operator=(const TSharedReadStream&) = delete;
    const Bytes& Data() const { return FData; }

  private:
    int FHandle = -1;
    Bytes FData;
};

class TxPDF : public PdfKit {
  public:
    TxPDF();
    ~TxPDF() override;

    int LoadFromFile(StringView file_name, StringView password);
    int LoadFromFileEx(StringView file_name, StringView password);
    // The renderer stays as it is: the kit has one.
    void SetRenderEx() {}

    int DAOpenFile(StringView input_file_name, StringView password);
    int DAOpenFileReadOnly(StringView input_file_name, StringView password);
    int DACloseFile(int file_handle);

    String LastErrorStr() const;
    int AddFont(StringView font_name);
    void FixProducer();

    String GetVersion() const;
    void SetVersion(StringView value);

    static String PageName(int width, int height, TPageUnits units);
    bool SetPDFAModeEx(TPDFA_Ver pdfa_ver, bool new_document);
    int NormalizePage(int normalize_options);
    String GetFontName() const;

    bool SaveToEPS(StringView eps_file_name);
    // Prints the document to the first printer whose name holds "XPS", handing the
    // queue the file to write (the "outputfile" job option of file-backed queues).
    // True only when that file exists with content within 3 s; otherwise false, and
    // no file is left at that name (an older one is removed before printing).
    bool SaveToXPS(StringView xps_file_name);
    int RenderDocumentToPageNames(double dpi, int start_page, int end_page, int options,
                                  StringView base_name);
    int RenderAsMultipageTIFFToFile(double dpi, StringView page_ranges, int image_options,
                                    int output_options, StringView file_name);
    static String ShadingCopyName();
    bool ExtractFilePagesEx2(StringView source_file, StringView password, StringView dest_file,
                             StringView extract_pages);
    void MakeNonSearchable();

    const String& LoadedPdf() const { return FLoadedPdf; }
    std::size_t KeptStreamCount() const { return FShareStreams.size(); }

    // When not empty, RenderAsMultipageTIFFToFile renders through PDFium from this file.
    String ShadingTiffPdf;
    std::int32_t ShadingTiffPdfiumPages = 0;
    std::int32_t ShadingTiffRefusedPage = 0;

  protected:
    // The kit's own load, direct-access open and printer list, kept apart so that
    // tests can stand in for a kit that refuses a file held by a writer and for
    // the machine's printers.
    virtual int KitLoadFromFile(StringView file_name, StringView password);
    virtual int KitDAOpenFile(StringView file_name, StringView password, bool read_only);
    virtual std::vector<String> PrinterNames() const;

  private:
    std::vector<std::int32_t> FShareHandles;
    std::vector<std::unique_ptr<TSharedReadStream>> FShareStreams;
    std::unique_ptr<TPdfiumDocument> FShadingTiffDoc;
    String FLoadedPdf;

    int DAOpenShared(int handle, StringView file_name, StringView password);
};

// The captured outline tree of a document, restored into another one.
struct TPDFOutline {
    String Title;
    std::int32_t Page = 0;
    bool HasTarget = false;
    bool LeftIsNull = true;
    bool TopIsNull = true;
    double Left = 0;
    double Top = 0;
    std::vector<TPDFOutline> Children;
};

class TOutlineStore {
  public:
    // Captures the outlines of the PDF's selected document at once.
    explicit TOutlineStore(TxPDF& pdf);
    // Writes them into the document selected now.
    void Restore();
    const std::vector<TPDFOutline>& Tree() const { return FTree; }

  private:
    void Capture(int outline_id, std::vector<TPDFOutline>& into, int depth);
    void RestoreLevel(const std::vector<TPDFOutline>& items, int parent_id, double position);

    TxPDF& FPDF;
    std::vector<TPDFOutline> FTree;
};

// True when the file cannot be opened for reading with read sharing alone because a
// writer holds it (a sharing violation) but can be opened with write sharing allowed.
bool NeedsSharedRead(StringView file_name);

// The name handed to the kit for numbered page files; false when base_name holds a
// literal "%p" (the pages are then named one by one).
bool PageNameTemplate(StringView base_name, String& name);

// A font name without its subset tag and style suffix: "ABCDEF+Arial,Bold" is "Arial".
String FontFamilyOfName(StringView font_name);

// The kit's error code as text.
String PdfErrorText(int code);

}  // namespace tolvrek

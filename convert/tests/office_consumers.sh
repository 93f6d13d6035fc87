#!/bin/sh
# Asks LibreOffice to open the notice packages and turn them into PDF, then checks
# that every notice line shows in each PDF's text.
# Usage: office_consumers.sh WRITER   (WRITER: the write_notice_documents program)
# Exit 77 (skipped) when LibreOffice or pdftotext is not installed.
set -eu

writer=$1
office=$(command -v libreoffice || command -v soffice || true)
if [ -z "$office" ]; then
    echo "SKIPPED: LibreOffice is not installed (it is too heavy for the standard setup;" \
         "apt-get install libreoffice-writer-nogui libreoffice-calc-nogui to run this check)"
    exit 77
fi
if ! command -v pdftotext >/dev/null 2>&1; then
    echo "SKIPPED: pdftotext (poppler-utils) is not installed"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvrek-office-XXXXXX")
trap 'rm -rf "$work"' EXIT

line1="First notice line"
line2="Second: café & <tags> \"quoted\""
line3="Third line"
"$writer" "$work" "$line1" "$line2" "$line3"

status=0
for doc in notice.docx notice.xlsx notice.odt notice.ods; do
    # A private profile keeps the run hermetic and independent of other instances.
    if ! timeout 240 "$office" -env:UserInstallation="file://$work/profile" --headless \
            --convert-to pdf --outdir "$work/pdf" "$work/$doc" >"$work/office.log" 2>&1; then
        echo "FAIL: LibreOffice could not convert $doc"; cat "$work/office.log"
        status=1; continue
    fi
    pdf="$work/pdf/$doc.pdf"
    if [ ! -s "$work/pdf/${doc%.*}.pdf" ]; then
        echo "FAIL: no PDF for $doc"; cat "$work/office.log"
        status=1; continue
    fi
    mv "$work/pdf/${doc%.*}.pdf" "$pdf"
    text=$(pdftotext -layout "$pdf" -)
    shown=yes
    for line in "$line1" "$line2" "$line3"; do
        if ! printf '%s\n' "$text" | grep -qF -- "$line"; then
            echo "FAIL: $doc does not show \"$line\"; its text:"; printf '%s\n' "$text"
            shown=no
            status=1
        fi
    done
    if [ "$shown" = yes ]; then echo "ok: $doc shows the three notice lines"; fi
done
# Keep the PDFs for a look when asked.
if [ -n "${TOLVREK_KEEP_OFFICE_PDF:-}" ]; then
    mkdir -p "$TOLVREK_KEEP_OFFICE_PDF" && cp "$work"/pdf/*.pdf "$TOLVREK_KEEP_OFFICE_PDF"/
fi
exit $status

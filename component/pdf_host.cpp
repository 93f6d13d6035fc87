// Finding the host program's HTML-to-PDF service (the converter's core, without the
// PDF libraries).
#include <dlfcn.h>

#include "component/pdf_output.h"

namespace tolvrek::component {

THostHtmlToPdf FindHostHtmlToPdf() {
    return reinterpret_cast<THostHtmlToPdf>(::dlsym(RTLD_DEFAULT, kHostHtmlToPdfSymbol));
}

}  // namespace tolvrek::component

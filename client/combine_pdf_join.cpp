// The command's joining where CombinePdfs is linked in (the tests, the services).
#include "client/combine_pdf.h"

namespace tolvrek {

std::string JoinMessagePdfs(const std::vector<std::string>& parts, const std::string& dest) {
    return CombinePdfs(parts, dest);
}

}  // namespace tolvrek

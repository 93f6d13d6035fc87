// Deterministic corpora of media query lists and container preludes in the shapes real
// style sheets use.
#pragma once

#include <string>
#include <vector>

namespace tolvrek::bench {

struct TMediaCorpus {
    // Level-3 queries that litehtml's parser understands too.
    std::vector<std::string> Level3;
    // Level-4 ranges, calc(), newer features, "or" and mixed lists.
    std::vector<std::string> Level4;
};

TMediaCorpus MakeMediaCorpus(unsigned seed, int count);
std::vector<std::string> MakeContainerCorpus(unsigned seed, int count);

}  // namespace tolvrek::bench

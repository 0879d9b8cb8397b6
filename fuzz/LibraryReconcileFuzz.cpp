// The library's reconciliation with the idea metadata JSON texts of the cache folder: the input is a list
// of texts separated by zero bytes. The library starts empty for every input. Its store is the real SQLite
// schema in a database held in memory: a file per process costs a lock and a write on every change.
#include "FuzzSupport.h"

#include "database/CIdeaDatabase.h"
#include "database/IdeaDatabase.h"

#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)nr::fuzz::PrivateHome();
    static nr::IdeaDatabase library(
        nr::IdeaDatabase::StorePtr(new NRDatabase::CIdeaDatabase(NRDatabase::CIdeaDatabase::kInMemory)));

    std::set<std::string> texts;
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == 0)
        {
            texts.emplace(text + start, i - start);
            start = i + 1;
        }
    (void)library.ReconcileWithJsonList(texts);
    std::vector<nr::IdeaInfo> ideas;
    // Emptied for the next input only when this one left something (or the rows could not be read): most
    // inputs hold no idea the library takes, and each reconciliation reads the whole library first.
    if (library.GetIdeas(ideas, nr::kSortOrder_NameAscending, "") != nr::kResult_Success || !ideas.empty())
        (void)library.ReconcileWithJsonList({});
    return 0;
}

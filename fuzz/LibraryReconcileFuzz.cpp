// The library's reconciliation with the idea metadata JSON texts of the cache folder: the input is a list
// of texts separated by zero bytes. The library starts empty for every input. Its store is the real SQLite
// schema in a database held in memory: a file per process costs a lock and a write on every change.
#include "FuzzSupport.h"

#include "database/CIdeaDatabase.h"
#include "database/IdeaDatabase.h"

#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)nr::fuzz::PrivateHome();
    static nr::IdeaDatabase library(
        nr::IdeaDatabase::StorePtr(new NRDatabase::CIdeaDatabase(NRDatabase::CIdeaDatabase::kInMemory)));
    // Told when a reconciliation wrote to the library: only then is it emptied for the next input.
    struct Changes : nr::IDatabaseController::Listener
    {
        void IdeaDatabaseChanged() override { changed = true; }
        bool changed = false;
    };
    static Changes changes;
    static const bool listening = (library.AddListener(&changes), true);
    (void)listening;
    changes.changed = false;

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
    // What this input stored is read back as the library list reads it, then the library is emptied for the
    // next input. Most inputs hold no idea the library takes, and every query prepares its statement anew: a
    // library nothing was written to is still empty and is left alone.
    if (changes.changed)
    {
        std::vector<nr::IdeaInfo> ideas;
        (void)library.GetIdeas(ideas, nr::kSortOrder_NameAscending, "");
        (void)library.ReconcileWithJsonList({});
    }
    return 0;
}

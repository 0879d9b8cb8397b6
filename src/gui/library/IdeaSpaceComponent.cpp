#include "gui/library/IdeaSpaceComponent.h"

#include "controller/IdeaFileNames.h"
#include "database/FillIdeaFileFlags.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/INRController.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

#include <algorithm>
#include <utility>

namespace
{

std::string HexOf(const juce::Uuid& uuid)
{
    return uuid.toString().toStdString();
}

/** Tiles taken out of the grid wait here, hidden, before they are deleted: a tile may be inside its own mouse
    callback when a query or a drag end replaces it. Shared by every idea space; message thread only. The list
    is never destroyed, so no tile outlives the framework in a static destructor. */
std::vector<std::unique_ptr<IdeaIconComponent>>& RetiredTiles()
{
    static auto* retired = new std::vector<std::unique_ptr<IdeaIconComponent>>();
    return *retired;
}

int StoredSortCode()
{
    nr::AppConfig* config = &nr::Config();
    return config->IsOpen() ? config->GetIdeaSpaceSort() : 1;
}

juce::Colour TileColour(std::int32_t recordColour)
{
    const auto c = static_cast<std::uint32_t>(recordColour);
    return juce::Colour(static_cast<juce::uint8>(c & 255u), static_cast<juce::uint8>((c >> 8) & 255u),
                        static_cast<juce::uint8>((c >> 16) & 255u));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Construction

IdeaSpaceComponent::IdeaSpaceComponent() : model(StoredSortCode())
{
    setName("IdeaSpace");
    addAndMakeVisible(header);
    header.setAlwaysOnTop(true);
    header.SetSortId(model.GetSortCode());
    model.SetDisposer([this](std::shared_ptr<IdeaSpaceRows::Rows> old, IdeaSpaceRows::RowIndex index)
                      { Dispose(std::move(old), std::move(index)); });
    header.addListener(this);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
}

IdeaSpaceComponent::~IdeaSpaceComponent()
{
    // After this no library call reaches us: the library's walk and its removal share one lock. Then nothing
    // posted reaches us, and the jobs end before the library they read can go.
    if (controller != nullptr)
        if (nr::IDatabaseController* database = controller->GetIdeaDatabase())
            database->RemoveListener(this);
    link.Cut();
    if (!jobs.CancelAndJoin(kQueryJoinLimitMs))
        nr::dbg_message("IdeaSpaceComponent -- a library query still runs after " + std::to_string(kQueryJoinLimitMs) +
                        " ms");
    stopTimer(kTimer_Spinner);
    stopTimer(kTimer_Search);
    stopTimer(kTimer_Fling);
    header.removeListener(this);
    if (held != nullptr)
        held->removeListener(this);
    for (auto& tile : tiles)
        tile->removeListener(this);
}

void IdeaSpaceComponent::SetController(nr::INRController* newController)
{
    nr::IDatabaseController* oldDatabase = Database();
    if (oldDatabase != nullptr)
        oldDatabase->RemoveListener(this);
    nr::IDatabaseController* newDatabase = newController != nullptr ? newController->GetIdeaDatabase() : nullptr;
    if (newDatabase != oldDatabase)
    {
        // A query of the old library must end before that library may go; its result is not wanted (it stops at
        // once), and the list is filled anew from the next library's first change or query.
        StopQueries();
        if (oldDatabase != nullptr && !jobs.WaitForOwner(this, kQueryJoinLimitMs))
            nr::dbg_message("IdeaSpaceComponent::SetController -- a library query still runs");
        model.ForgetLibrary();
    }
    controller = newController;
    if (newDatabase != nullptr)
        newDatabase->AddListener(this);
    header.GetSyncButton().SetCloudSync(controller != nullptr ? controller->GetCloudSync() : nullptr);
    // The rows the library holds are shown at once; the start-up's refresh of the library tells its changes
    // row by row as it makes them, and they are merged into this list (or its query, while it runs).
    if (newDatabase != nullptr && newDatabase != oldDatabase)
        RefreshIdeas(kRefresh_Query);
}

// ---------------------------------------------------------------------------------------------------------
// Records

int IdeaSpaceComponent::GetIdeaCloudState(const nr::IdeaInfo& info)
{
    if (!info.is_local)
        return IdeaIconComponent::kCloudState_CloudOnly;
    const juce::File cache = nr::ToJuceFile(nr::Config().GetIdeasCacheFolder());
    return cache.getChildFile(nr::ToJuceString(info.uuid + "_cloud.json")).existsAsFile()
               ? IdeaIconComponent::kCloudState_None
               : IdeaIconComponent::kCloudState_LocalOnly;
}

int IdeaSpaceComponent::TileCloudState(const Row& row)
{
    if (row.filesKnown)
    {
        nr::IdeaInfo flags;
        flags.uuid = row.info.uuid;
        flags.is_local = row.info.is_local;
        return GetIdeaCloudState(flags);
    }
    // The list was read without its files: this tile's are looked up now.
    nr::IdeaInfo files;
    files.uuid = row.info.uuid;
    files.filename = row.info.filename;
    nr::FillIdeaFileFlags(files);
    if (!files.is_local)
        return IdeaIconComponent::kCloudState_CloudOnly;
    return files.has_cloud_state ? IdeaIconComponent::kCloudState_None : IdeaIconComponent::kCloudState_LocalOnly;
}

nr::Result IdeaSpaceComponent::GetIdea(const juce::Uuid& idea, nr::IdeaInfo& out) const
{
    const Row* row = model.FindRow(HexOf(idea));
    if (row == nullptr)
        return nr::kResult_NotFound;
    out = row->info.ToInfo();
    if (!row->filesKnown)
        nr::FillIdeaFileFlags(out);
    return nr::kResult_Success;
}

int IdeaSpaceComponent::IndexOf(const juce::Uuid& uuid) const
{
    return model.IndexOf(HexOf(uuid));
}

IdeaIconComponent* IdeaSpaceComponent::GetTile(int index) const
{
    return index >= 0 && index < static_cast<int>(tiles.size()) ? tiles[static_cast<std::size_t>(index)].get()
                                                                : nullptr;
}

IdeaIconComponent* IdeaSpaceComponent::FindTile(const juce::Uuid& idea) const
{
    for (const auto& tile : tiles)
        if (tile->GetUuid() == idea)
            return tile.get();
    return nullptr;
}

void IdeaSpaceComponent::UpdateIdea(nr::IdeaInfo info)
{
    if (model.FindRow(info.uuid) != nullptr)
    {
        nr::IdeaRowChange change;
        change.uuid = info.uuid;
        change.record = std::move(info);
        ShowChanges(model.ApplyRowChanges({change}, Database()));
    }
    repaint();
}

void IdeaSpaceComponent::UpdateTile(const Row& row)
{
    const juce::Uuid uuid(nr::ToJuceString(row.info.uuid));
    if (IdeaIconComponent* tile = FindTile(uuid))
    {
        tile->Update(uuid, std::string(row.info.name), std::string(row.info.icon), TileColour(row.info.color),
                     row.groupKey, TileCloudState(row));
        tile->repaint();
    }
}

void IdeaSpaceComponent::SelectIdea(const juce::Uuid& idea)
{
    if (IdeaIconComponent* old = FindTile(selected))
        old->SetSelected(false);
    if (IdeaIconComponent* tile = FindTile(idea))
        tile->SetSelected(true);
    selected = idea;
    repaint();
}

void IdeaSpaceComponent::MarkIdeaSynced(const juce::Uuid& idea)
{
    if (IdeaIconComponent* tile = FindTile(idea))
    {
        tile->SetCloudState(IdeaIconComponent::kCloudState_None);
        tile->repaint();
        repaint();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Sync state

void IdeaSpaceComponent::BeginIdeaSync(const juce::Uuid& idea)
{
    if (model.IsEmpty())
        return;
    if (idea.isNull())
    {
        model.MarkAllSyncing();
        for (auto& tile : tiles)
            tile->SetBusy(true);
    }
    else if (IdeaIconComponent* tile = FindTile(idea))
    {
        model.MarkSyncing(HexOf(idea));
        tile->SetBusy(true);
    }
    startTimer(kTimer_Spinner, kSpinnerMs);
}

void IdeaSpaceComponent::EndIdeaSync(const juce::Uuid& idea)
{
    if (idea.isNull())
    {
        std::vector<juce::Uuid> shown;
        for (auto& tile : tiles)
        {
            tile->SetBusy(false);
            shown.push_back(tile->GetUuid());
        }
        model.ClearSyncing();
        for (const auto& uuid : shown)
            RefreshRowFiles(uuid);
    }
    else
    {
        // Whether or not the idea was marked: its files may have changed with the sync.
        RefreshRowFiles(idea);
        if (model.UnmarkSyncing(HexOf(idea)))
        {
            if (IdeaIconComponent* tile = FindTile(idea))
            {
                tile->SetBusy(false);
                tile->repaint();
            }
            repaint();
        }
    }
    if (model.GetSyncingList().empty())
    {
        stopTimer(kTimer_Spinner);
        repaint();
    }
}

bool IdeaSpaceComponent::ClearIdeaTileBusy(const juce::Uuid& idea)
{
    // An upload has ended: its cloud-state file is there now.
    RefreshRowFiles(idea);
    IdeaIconComponent* tile = FindTile(idea);
    if (tile == nullptr)
        return false;
    tile->SetBusy(false);
    repaint();
    return true;
}

void IdeaSpaceComponent::RefreshRowFiles(const juce::Uuid& idea)
{
    const Row* row = model.FindRow(HexOf(idea));
    int state = IdeaIconComponent::kCloudState_None;
    if (row != nullptr)
    {
        nr::IdeaInfo info = row->info.ToInfo();
        nr::AppConfig* config = &nr::Config();
        const juce::File folder = nr::IdeaFolderOfRecord(info, nr::ToJuceFile(config->GetIdeasRoot()));
        info.is_local = folder != juce::File() && folder.getChildFile(juce::String(info.filename)).existsAsFile();
        info.has_cloud_state = nr::ToJuceFile(config->GetIdeasCacheFolder())
                                   .getChildFile(nr::ToJuceString(info.uuid + "_cloud.json"))
                                   .existsAsFile();
        state = GetIdeaCloudState(info);
        model.SetFileFlags(info.uuid, info.is_local, info.has_cloud_state);
    }
    if (IdeaIconComponent* tile = FindTile(idea))
    {
        tile->SetCloudState(state);
        tile->repaint();
        repaint();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Query, rebuild and layout

nr::IDatabaseController* IdeaSpaceComponent::Database() const
{
    return controller != nullptr ? controller->GetIdeaDatabase() : nullptr;
}

void IdeaSpaceComponent::Dispose(std::shared_ptr<IdeaSpaceRows::Rows> old, IdeaSpaceRows::RowIndex index)
{
    if (old == nullptr || old->size() < 1000)
        return; // small enough to go here
    auto oldIndex = std::make_shared<IdeaSpaceRows::RowIndex>(std::move(index));
    (void)jobs.Start("IdeaSpaceRelease", this, [old = std::move(old), oldIndex](nr::BackgroundJob&) {});
}

void IdeaSpaceComponent::IdeaDatabaseChanged()
{
    Enqueue(nullptr);
}

void IdeaSpaceComponent::IdeaRowsChanged(const std::vector<nr::IdeaRowChange>& changes)
{
    Enqueue(&changes);
}

void IdeaSpaceComponent::Enqueue(const std::vector<nr::IdeaRowChange>* changes)
{
    // Any thread. Changes that come in quick succession (a sync writing many ideas) wait for one delivery.
    if (model.Enqueue(changes))
        link.Call([](IdeaSpaceComponent& space) { space.ShowChanges(space.model.DrainChanges(space.Database())); });
}

void IdeaSpaceComponent::ShowChanges(const IdeaSpaceRows::Changes& changes)
{
    for (const auto& row : changes.inPlace)
        UpdateTile(*row); // same place, same width, same section: the grid's layout stands
    if (changes.relayout)
        Relayout();
    if (changes.query)
        RefreshIdeas(kRefresh_Query);
}

void IdeaSpaceComponent::Relayout()
{
    RetireAllTiles();
    ScheduleRetiredDeletion();
    Layout();
    repaint();
}

void IdeaSpaceComponent::StartQuery()
{
    nr::IDatabaseController* database = Database();
    if (database == nullptr)
        return;
    auto query = std::make_shared<const IdeaSpaceRows::Query>(model.BeginQuery(*database, FirstRowsToRead()));
    // The query it replaces is not wanted any more: a long read of the library stops early.
    StopQueries();
    // The rows of the first screens come first, at the normal priority; the whole list follows in a bulk job
    // (ReadWholeList), so that reading 100,000 rows never holds up the screen that shows the first ones.
    queryJob = jobs.Start(
        "IdeaSpaceQuery", this,
        [query, back = link](nr::BackgroundJob& job)
        {
            const int number = query->number;
            const bool more = IdeaSpaceRows::RunFirstRows(
                *query, [&job] { return job.ShouldStop(); },
                [&](std::shared_ptr<IdeaSpaceRows::Listing> listing)
                { back.Post([number, listing](IdeaSpaceComponent& s) { s.FirstRowsArrived(number, listing); }); },
                [&](std::shared_ptr<IdeaSpaceRows::Listing> listing, bool same) {
                    back.Post([number, listing, same](IdeaSpaceComponent& s)
                              { s.QueryArrived(number, listing, same); });
                });
            if (more)
                back.Post([query](IdeaSpaceComponent& s) { s.ReadWholeList(query); });
        });
}

void IdeaSpaceComponent::StopQueries()
{
    for (auto* running : {&queryJob, &wholeListJob})
        if (*running != nullptr)
            std::exchange(*running, nullptr)->Cancel();
}

void IdeaSpaceComponent::ReadWholeList(const std::shared_ptr<const IdeaSpaceRows::Query>& query)
{
    // Not for a query replaced meanwhile, nor one of a library no longer shown (it may be gone).
    if (!model.IsLatestQuery(query->number) || Database() != query->database)
        return;
    wholeListJob = jobs.StartBulk("IdeaSpaceWholeList", this,
                                  [query, back = link](nr::BackgroundJob& job)
                                  {
                                      const int number = query->number;
                                      IdeaSpaceRows::RunWholeList(
                                          *query, [&job] { return job.ShouldStop(); },
                                          [&](std::shared_ptr<IdeaSpaceRows::Listing> listing, bool same) {
                                              back.Post([number, listing, same](IdeaSpaceComponent& s)
                                                        { s.QueryArrived(number, listing, same); });
                                          });
                                  });
}

std::size_t IdeaSpaceComponent::FirstRowsToRead() const
{
    // A grid row holds at most this many of the narrowest tiles, and this many grid rows meet the visible area.
    const int W = std::max(getWidth() - kLeftMargin, 0);
    const int H = std::max(getHeight() - kHeaderHeight, 0);
    const int perRow = (W + kGap) / (kTileHeight + kGap) + 1;
    const int rowsSeen = H / (kTileHeight + kGap) + 2;
    constexpr std::size_t kFewest = 64;
    return std::max(kFewest, static_cast<std::size_t>(3 * perRow * rowsSeen));
}

void IdeaSpaceComponent::FirstRowsArrived(int number, const std::shared_ptr<IdeaSpaceRows::Listing>& listing)
{
    if (model.TakeFirstRows(number, *listing, Database()))
        Relayout();
}

void IdeaSpaceComponent::QueryArrived(int number, const std::shared_ptr<IdeaSpaceRows::Listing>& listing, bool same)
{
    std::vector<RowPtr> inPlace;
    switch (model.TakeQueryResult(number, listing.get(), same, Database(), inPlace))
    {
    case IdeaSpaceRows::Arrival::Stale:
        return;
    case IdeaSpaceRows::Arrival::Same:
        // The records stand, and the rows that know their files were checked; the tiles of the others show
        // what their files said when they were made, so they look again.
        for (const auto& tile : tiles)
            if (const Row* row = model.FindRow(HexOf(tile->GetUuid())); row != nullptr && !row->filesKnown)
                if (const int state = TileCloudState(*row); state != tile->GetCloudState())
                {
                    tile->SetCloudState(state);
                    tile->repaint();
                }
        return;
    case IdeaSpaceRows::Arrival::Failed:
        nr::dbg_message("IdeaSpaceComponent::RefreshIdeas -- the library could not be read; the list stays");
        return;
    case IdeaSpaceRows::Arrival::Extends:
        // The tiles shown keep their rows and places; the rows below them fill in.
        for (const auto& row : inPlace)
            UpdateTile(*row);
        Layout();
        repaint();
        return;
    case IdeaSpaceRows::Arrival::Replaces:
        Relayout();
        return;
    }
}

void IdeaSpaceComponent::RefreshIdeas(int type)
{
    if (type == kRefresh_Query)
    {
        StartQuery();
        return; // the grid stays until the result arrives
    }
    if (type == kRefresh_Rebuild)
        RetireAllTiles();
    ScheduleRetiredDeletion();
    Layout();
}

void IdeaSpaceComponent::ScheduleRetiredDeletion()
{
    if (RetiredTiles().empty())
        return;
    // One process-wide timer: when it fires it deletes every tile retired until then. Like the list, it is
    // never destroyed, so no timer of ours is left behind half-registered at exit.
    struct Reaper : juce::Timer
    {
        void timerCallback() override
        {
            stopTimer();
            RetiredTiles().clear();
        }
    };
    static auto* reaper = new Reaper();
    if (!reaper->isTimerRunning())
        reaper->startTimer(kRetiredTileLifeMs);
}

void IdeaSpaceComponent::SetIdeas(std::vector<nr::IdeaInfo> ideas)
{
    model.SetIdeas(std::move(ideas));
    Relayout();
}

void IdeaSpaceComponent::DeleteRetiredTiles()
{
    RetiredTiles().clear();
}

int IdeaSpaceComponent::GetNumRetiredTiles()
{
    return static_cast<int>(RetiredTiles().size());
}

void IdeaSpaceComponent::Retire(std::unique_ptr<IdeaIconComponent> tile)
{
    if (tile == nullptr)
        return;
    tile->removeListener(this);
    tile->CancelLongPress();
    tile->setVisible(false);
    RetiredTiles().push_back(std::move(tile));
}

void IdeaSpaceComponent::RetireAllTiles()
{
    for (auto& tile : tiles)
        Retire(std::move(tile));
    tiles.clear();
}

bool IdeaSpaceComponent::Intersects(int x, int y, int w, int h, int W, int top, int H) const
{
    return w > 0 && h > 0 && W > 0 && H > 0 && x + w > kLeftMargin && y + h > top && x < kLeftMargin + W && y < top + H;
}

int IdeaSpaceComponent::NameWidthOf(int index)
{
    const Row& row = model.RowAt(index);
    if (row.nameWidth < 0)
    {
        const juce::Font font(16.0f, juce::Font::plain);
        row.nameWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(nr::ToJuceString(row.info.name)))) + 8;
    }
    return row.nameWidth;
}

int IdeaSpaceComponent::TileWidth(int index, int rowHeight, int W)
{
    int w = std::max(NameWidthOf(index), rowHeight);
    if (w >= W)
        w = W - 1;
    return w;
}

std::unique_ptr<IdeaIconComponent> IdeaSpaceComponent::MakeTile(int index, juce::Rectangle<int> bounds)
{
    const Row& row = model.RowAt(index);
    const nr::ListedIdea& info = row.info;
    auto tile = std::make_unique<IdeaIconComponent>(juce::Uuid(nr::ToJuceString(info.uuid)), std::string(info.name),
                                                    std::string(info.icon), TileColour(info.color), row.groupKey,
                                                    TileCloudState(row));
    // Placed before it joins the grid: the framework asks the window system whether the window is minimised on
    // every move of a component on the screen (a round trip to the display server, and a wait for the renderer's
    // hold of the display), once per tile of a new screenful.
    tile->setBounds(bounds);
    addAndMakeVisible(*tile);
    tile->addListener(this);
    if (model.IsSyncing(info.uuid))
        tile->SetBusy(true);
    return tile;
}

void IdeaSpaceComponent::BuildFromTop(int W, int top, int H)
{
    int x = kLeftMargin;
    int y = top;
    bool haveSection = false;
    int section = 0;
    for (int i = 0; i < model.Count(); ++i)
    {
        if (model.Info(i).filename.empty())
            continue;
        const int w = TileWidth(i, kTileHeight, W);
        const int key = model.KeyAt(i);
        if (!haveSection)
        {
            haveSection = true;
            section = key;
        }
        else if (key != section)
        {
            section = key;
            y += kTileHeight + kGap;
            x = kLeftMargin;
        }
        if (x + w > W + kLeftMargin)
        {
            y += kTileHeight + kGap;
            x = kLeftMargin;
        }
        if (!Intersects(x, y, w, kTileHeight, W, top, H))
            break;
        auto tile = MakeTile(i, {x, y, w, kTileHeight});
        tiles.push_back(std::move(tile));
        x += w + kGap;
    }
}

void IdeaSpaceComponent::ClampDelta(int& delta, int top, int H) const
{
    if (tiles.empty() || model.Count() == 0)
        return;
    if (delta < 0 && tiles.front()->GetUuid().toString().toStdString() == model.Info(0).uuid)
    {
        const int d = tiles.front()->getY() - top;
        delta = d > 0 ? 0 : std::max(delta, d);
    }
    if (delta > 0 && tiles.back()->GetUuid().toString().toStdString() == model.Info(model.Count() - 1).uuid)
    {
        const int d = tiles.back()->getBottom() - (top + H);
        delta = d < 0 ? 0 : std::min(delta, d);
    }
}

int IdeaSpaceComponent::Overshoot(int move, int top, int H) const
{
    if (tiles.empty() || model.Count() == 0)
        return 0;
    const IdeaIconComponent& first = *tiles.front();
    const IdeaIconComponent& last = *tiles.back();
    const bool atStart = first.GetUuid().toString().toStdString() == model.Info(0).uuid;
    const bool atEnd = last.GetUuid().toString().toStdString() == model.Info(model.Count() - 1).uuid;
    if (move < 0 && atStart && first.getY() > top)
        return first.getY() - top; // content moved down too far: move it up again
    if (move > 0 && atEnd && last.getBottom() < top + H)
    {
        int back = last.getBottom() - (top + H); // negative: move the content down again
        if (atStart)
            back = std::max(back, std::min(first.getY() - top, 0));
        return back;
    }
    return 0;
}

void IdeaSpaceComponent::MoveTiles(int delta, int W, int top, int H)
{
    std::vector<std::unique_ptr<IdeaIconComponent>> kept;
    kept.reserve(tiles.size());
    for (auto& tile : tiles)
    {
        tile->setTopLeftPosition(tile->getX(), tile->getY() - delta);
        if (Intersects(tile->getX(), tile->getY(), tile->getWidth(), tile->getHeight(), W, top, H))
        {
            kept.push_back(std::move(tile));
            continue;
        }
        if (tile->IsPressed())
        {
            // The mouse button is still down on it: it keeps receiving the drag until the release.
            Retire(std::move(held));
            held = std::move(tile);
            held->setVisible(false);
        }
        else
        {
            tile->removeListener(this);
            removeChildComponent(tile.get());
            tile.reset();
        }
    }
    tiles = std::move(kept);
}

bool IdeaSpaceComponent::FillBelow(int W, int top, int H)
{
    if (tiles.empty())
        return false;
    const IdeaIconComponent& last = *tiles.back();
    const int index = IndexOf(last.GetUuid());
    const int count = model.Count();
    if (index < 0 || index + 1 >= count)
        return false;
    const int h = last.getHeight();
    const int y = last.getY() + h + kGap;
    if (!Intersects(kLeftMargin, y, last.getWidth(), h, W, top, H))
        return false;
    const int section = model.KeyAt(index + 1);
    int x = kLeftMargin;
    bool added = false;
    for (int i = index + 1; i < count && model.KeyAt(i) == section; ++i)
    {
        const int w = TileWidth(i, h, W);
        if (x + w > W + kLeftMargin)
            break;
        auto tile = MakeTile(i, {x, y, w, h});
        tiles.push_back(std::move(tile));
        x += w + kGap;
        added = true;
    }
    return added;
}

bool IdeaSpaceComponent::FillAbove(int W, int top, int H)
{
    if (tiles.empty())
        return false;
    const IdeaIconComponent& first = *tiles.front();
    const int index = IndexOf(first.GetUuid());
    if (index <= 0)
        return false;
    const int h = first.getHeight();
    const int y = first.getY() - kGap - h;
    if (!Intersects(kLeftMargin, y, first.getWidth(), h, W, top, H))
        return false;
    const int section = model.KeyAt(index - 1);
    int start = index - 1;
    while (start > 0 && model.KeyAt(start - 1) == section)
        --start;
    // Lay the section out from its first record; the row that ends just before the first tile is the one above.
    int rowStart = start;
    int x = kLeftMargin;
    for (int i = start; i < index; ++i)
    {
        const int w = TileWidth(i, h, W);
        if (x + w > W + kLeftMargin)
        {
            rowStart = i;
            x = kLeftMargin;
        }
        x += w + kGap;
    }
    std::vector<std::unique_ptr<IdeaIconComponent>> row;
    x = kLeftMargin;
    for (int i = rowStart; i < index; ++i)
    {
        const int w = TileWidth(i, h, W);
        auto tile = MakeTile(i, {x, y, w, h});
        row.push_back(std::move(tile));
        x += w + kGap;
    }
    if (row.empty())
        return false;
    tiles.insert(tiles.begin(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    return true;
}

void IdeaSpaceComponent::Layout()
{
    if (model.Count() == 0)
    {
        RetireAllTiles();
        scrollDelta = 0;
        return;
    }
    const int W = std::max(getWidth() - kLeftMargin, 0);
    const int top = header.getY() + header.getHeight() + 2;
    const int H = std::max(getHeight() - top, 0);
    if (H == 0)
        return;

    if (tiles.empty())
        BuildFromTop(W, top, H);

    // Large moves go in steps of half the visible height, filling after each, so a fast fling never moves
    // every tile out of view at once (the grid would then start again at the top).
    const int step = std::max(H / 2, 1);
    while (scrollDelta != 0 && !tiles.empty())
    {
        ClampDelta(scrollDelta, top, H);
        if (scrollDelta == 0)
            break;
        const int move = scrollDelta > 0 ? std::min(scrollDelta, step) : std::max(scrollDelta, -step);
        MoveTiles(move, W, top, H);
        scrollDelta -= move;
        while (FillBelow(W, top, H))
        {
        }
        while (FillAbove(W, top, H))
        {
        }
        // A step may pass an end that only came into view during it: move back to the end and stop.
        const int overshoot = Overshoot(move, top, H);
        if (overshoot != 0)
        {
            MoveTiles(overshoot, W, top, H);
            while (FillBelow(W, top, H))
            {
            }
            while (FillAbove(W, top, H))
            {
            }
            scrollDelta = 0;
        }
    }
    scrollDelta = 0;

    // Fill on every layout, not only while scrolling: a taller idea space shows the rows it uncovered.
    while (FillBelow(W, top, H))
    {
    }
    while (FillAbove(W, top, H))
    {
    }
    SelectIdea(selected);
}

// ---------------------------------------------------------------------------------------------------------
// Header events

void IdeaSpaceComponent::NewIdeaClicked()
{
    listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.NewIdeaClicked(); });
}

void IdeaSpaceComponent::SortChanged()
{
    const int sortCode = header.GetSortId();
    model.SetSortCode(sortCode);
    nr::AppConfig* config = &nr::Config();
    if (config->IsOpen())
        config->SetIdeaSpaceSort(sortCode);
    // The grid keeps the old order until the query's result arrives.
    RefreshIdeas(kRefresh_Query);
    repaint();
}

void IdeaSpaceComponent::DeleteAllIdeasClicked()
{
    if (controller != nullptr)
        (void)controller->DeleteIdeaWithPrompt(juce::Uuid::null(), false, false);
}

void IdeaSpaceComponent::SearchTextChanged(const std::string& text)
{
    model.SetSearchText(text);
    startTimer(kTimer_Search, kSearchDelayMs);
}

void IdeaSpaceComponent::SyncClicked()
{
    if (controller == nullptr)
        return;
    nr::ICloudSyncController* cloud = controller->GetCloudSync();
    if (cloud == nullptr)
        return;
    (void)controller->SaveModel();
    (void)cloud->SyncIdeasWithChecks(juce::Uuid::null(), true, 0, true);
}

// ---------------------------------------------------------------------------------------------------------
// Tile events

void IdeaSpaceComponent::TellUser(const std::string& title, const std::string& text)
{
    nr::dbg_message("IdeaSpaceComponent -- " + title + ": " + text);
    if (controller != nullptr)
        (void)controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, title, text, nullptr);
}

void IdeaSpaceComponent::IdeaIconClicked(IdeaIconComponent* tile)
{
    const juce::Uuid uuid = tile->GetUuid();
    if (uuid == selected)
    {
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.OpenIdeaClicked(); });
        return;
    }
    nr::IdeaInfo info;
    if (GetIdea(uuid, info) != nr::kResult_Success || controller == nullptr)
        return;

    nr::AppConfig* config = &nr::Config();
    // Only a record whose file name is its own "<uuid>.nr" names a path: the library comes from the web service.
    const juce::File folder = nr::IdeaFolderOfRecord(info, nr::ToJuceFile(config->GetIdeasRoot()));
    bool opened = false;
    std::string failure;
    if (folder == juce::File())
        nr::dbg_message("IdeaSpaceComponent::IdeaIconClicked -- refused document name of idea " + info.uuid);
    else if (folder.isDirectory())
    {
        const juce::File document = folder.getChildFile(juce::String(info.filename));
        const juce::File preview = document.getParentDirectory().getChildFile("Audio").getChildFile(
            document.getFileNameWithoutExtension() + nr::ToJuceString(config->GetRenderExtension()));
        if (preview.existsAsFile())
        {
            const nr::Result result = controller->OpenAudioPreview(preview.getFullPathName().toStdString(), info.name);
            opened = result == nr::kResult_Success;
            if (!opened)
                failure =
                    "The recording of '" + info.name + "' could not be played (error " + std::to_string(result) + ").";
        }
        else if (document.existsAsFile())
        {
            const nr::Result result =
                controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, uuid, false);
            if (result == nr::kResult_Duplicate)
            {
                (void)controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, "Idea In Use",
                                                 "Cannot open idea '" + info.name +
                                                     "' because it is already in use by another Norvane instance.",
                                                 nullptr);
                return;
            }
            if (result == nr::kResult_Busy)
                return; // its last save is still being written: the controller told the user
            opened = result == nr::kResult_Success;
            if (!opened)
                failure = "Cannot open idea '" + info.name + "': its document could not be read (error " +
                          std::to_string(result) + ").";
        }
    }

    SelectIdea(uuid);
    if (opened)
        return;
    nr::INRController* owner = controller;
    (void)owner->CloseModel();
    if (!failure.empty())
        (void)owner->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, "Idea Not Opened", failure, nullptr);
    // Listeners come last: one may delete this idea space.
    listeners.callChecked(juce::Component::BailOutChecker(this), [&info](Listener& l) { l.IdeaSelected(info.name); });
}

void IdeaSpaceComponent::IdeaIconLongPressed(IdeaIconComponent* tile)
{
    const juce::Uuid uuid = tile->GetUuid();
    listeners.callChecked(juce::Component::BailOutChecker(this),
                          [&uuid](Listener& l) { l.ShowPropertiesClicked(uuid); });
}

void IdeaSpaceComponent::IdeaIconExportFailed(IdeaIconComponent*, const std::string& message)
{
    TellUser("Drag Not Started", message);
}

void IdeaSpaceComponent::StartDrag(juce::Point<int> position)
{
    if (controller != nullptr && controller->GetBlurbKind() == 2)
        controller->HideBlurb();
    lastMouse = position;
    stopTimer(kTimer_Fling);
}

void IdeaSpaceComponent::DragTo(juce::Point<int> position)
{
    if (tiles.empty())
        return;
    scrollDelta += lastMouse.y - position.y;
    velocity = static_cast<int>(static_cast<float>(velocity + scrollDelta) * 0.5f);
    lastMouse = position;
    RefreshIdeas(kRefresh_Layout);
    repaint();
}

void IdeaSpaceComponent::IdeaIconDragStarted(const juce::MouseEvent& event)
{
    StartDrag(event.getEventRelativeTo(this).getPosition());
}

void IdeaSpaceComponent::IdeaIconDragged(const juce::MouseEvent& event)
{
    DragTo(event.getEventRelativeTo(this).getPosition());
}

void IdeaSpaceComponent::IdeaIconDragEnded()
{
    // The held tile is inside its own mouse-up: it is retired, not deleted at once.
    Retire(std::move(held));
    ScheduleRetiredDeletion();
    startTimer(kTimer_Fling, kFlingMs);
}

void IdeaSpaceComponent::mouseDown(const juce::MouseEvent& event)
{
    StartDrag(event.getPosition());
}

void IdeaSpaceComponent::mouseDrag(const juce::MouseEvent& event)
{
    DragTo(event.getPosition());
}

void IdeaSpaceComponent::mouseUp(const juce::MouseEvent&)
{
    if (!tiles.empty())
        startTimer(kTimer_Fling, kFlingMs);
}

void IdeaSpaceComponent::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaY > 0.0f)
        scrollDelta -= 30;
    else
        scrollDelta += 30;
    RefreshIdeas(kRefresh_Layout);
    repaint();
}

void IdeaSpaceComponent::timerCallback(int timerId)
{
    switch (timerId)
    {
    case kTimer_Spinner:
        for (auto& tile : tiles)
            if (tile->IsBusy())
                tile->StepSpinner();
        repaint();
        break;
    case kTimer_Search:
        stopTimer(kTimer_Search);
        RefreshIdeas(kRefresh_Query);
        repaint();
        break;
    case kTimer_Fling:
        velocity = static_cast<int>(static_cast<float>(velocity) * 0.999f);
        if (velocity == 0)
        {
            stopTimer(kTimer_Fling);
            break;
        }
        scrollDelta = velocity;
        RefreshIdeas(kRefresh_Layout);
        repaint();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Component

void IdeaSpaceComponent::setVisible(bool shouldBeVisible)
{
    RefreshIdeas(kRefresh_Layout);
    // Hidden with the idea space (another screen shown), the header's buttons stop their timers.
    header.ShowButtons(shouldBeVisible);
    juce::Component::setVisible(shouldBeVisible);
}

void IdeaSpaceComponent::resized()
{
    header.setBounds(0, 0, getWidth(), kHeaderHeight);
    RefreshIdeas(getWidth() != lastWidth ? kRefresh_Rebuild : kRefresh_Layout);
    lastWidth = getWidth();
}

void IdeaSpaceComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff001e23u));
    const int headerBottom = header.getBottom();
    // The smallest y of each section's visible tiles; tiles come in list order, so sections are contiguous.
    std::vector<std::pair<int, int>> sections; // key, smallest y
    for (const auto& tile : tiles)
    {
        const int key = tile->GetGroupKey();
        if (sections.empty() || sections.back().first != key)
            sections.emplace_back(key, tile->getY());
        else
            sections.back().second = std::min(sections.back().second, tile->getY());
    }
    // Section letters large and light enough to read in the margin beside their tiles.
    g.setColour(juce::Colour(0xff94d2d8u));
    g.setFont(juce::Font(24.0f));
    for (const auto& [key, y] : sections)
    {
        const int labelY = y > headerBottom + 20 ? y : headerBottom;
        g.drawText(GetGroupLabel(key, model.GetListSortCode()), 8, labelY, getWidth() - 8, getHeight(),
                   juce::Justification::topLeft, true);
    }
}

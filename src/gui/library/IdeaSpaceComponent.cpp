#include "gui/library/IdeaSpaceComponent.h"

#include "controller/IdeaFileNames.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/INRController.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <ctime>
#include <locale>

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

/** Case mapping of one character, whatever locale the program runs in: the "C" locale maps only ASCII, and
    an initial like "É" must share its section with "é". */
const std::ctype<wchar_t>* UnicodeCase()
{
    static const std::ctype<wchar_t>* facet = [] () -> const std::ctype<wchar_t>* {
        try
        {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        }
        catch (const std::exception&)
        {
            return nullptr;
        }
    }();
    return facet;
}

juce::juce_wchar LowerCase(juce::juce_wchar c)
{
    const auto* facet = UnicodeCase();
    return facet != nullptr ? static_cast<juce::juce_wchar>(facet->tolower(static_cast<wchar_t>(c)))
                            : juce::CharacterFunctions::toLowerCase(c);
}

juce::juce_wchar UpperCase(juce::juce_wchar c)
{
    const auto* facet = UnicodeCase();
    return facet != nullptr ? static_cast<juce::juce_wchar>(facet->toupper(static_cast<wchar_t>(c)))
                            : juce::CharacterFunctions::toUpperCase(c);
}

int LocalMonth(std::int64_t milliseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return 0;
    return local.tm_mon;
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

IdeaSpaceComponent::IdeaSpaceComponent()
{
    setName("IdeaSpace");
    // The weak reference that messages from other threads copy is made here, on the message thread.
    self = this;
    addAndMakeVisible(header);
    header.setAlwaysOnTop(true);
    nr::AppConfig* config = nr::AppConfig::instance();
    sortCode = config->IsOpen() ? config->GetIdeaSpaceSort() : 1;
    header.SetSortId(sortCode);
    header.addListener(this);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
}

IdeaSpaceComponent::~IdeaSpaceComponent()
{
    // After this no library call reaches us: the library's walk and its removal share one lock.
    if (controller != nullptr)
        if (nr::IDatabaseController* database = controller->GetIdeaDatabase())
            database->RemoveListener(this);
    stopTimer(kTimer_Spinner);
    stopTimer(kTimer_Search);
    stopTimer(kTimer_Fling);
    header.removeListener(this);
    if (held != nullptr)
        held->removeListener(this);
    for (auto& tile : tiles)
        tile->removeListener(this);
}

IdeaSpaceComponent::IdeaDatabaseMessage::IdeaDatabaseMessage(juce::Component::SafePointer<IdeaSpaceComponent> space)
    : target(std::move(space))
{
}

void IdeaSpaceComponent::IdeaDatabaseMessage::messageCallback()
{
    if (IdeaSpaceComponent* space = target.getComponent())
        space->RefreshIdeas(kRefresh_Query);
}

void IdeaSpaceComponent::SetController(nr::INRController* newController)
{
    if (controller != nullptr)
        if (nr::IDatabaseController* database = controller->GetIdeaDatabase())
            database->RemoveListener(this);
    controller = newController;
    if (controller != nullptr)
        if (nr::IDatabaseController* database = controller->GetIdeaDatabase())
            database->AddListener(this);
    header.GetSyncButton().SetCloudSync(controller != nullptr ? controller->GetCloudSync() : nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Records

int IdeaSpaceComponent::DatabaseOrder(int code)
{
    switch (code)
    {
        case 1: return nr::kSortOrder_ModifiedAscending;
        case 2: return nr::kSortOrder_ModifiedDescending;
        case 3: return nr::kSortOrder_CreatedAscending;
        case 4: return nr::kSortOrder_CreatedDescending;
        case 5: return nr::kSortOrder_NameAscending;
        case 6: return nr::kSortOrder_NameDescending;
        default: return nr::kSortOrder_ModifiedDescending;
    }
}

int IdeaSpaceComponent::GetGroupKey(const nr::IdeaInfo& info, int code)
{
    switch (code)
    {
        case 1:
        case 2: return LocalMonth(info.mod_time);
        case 3:
        case 4: return LocalMonth(info.creation_time);
        case 5:
        case 6:
        {
            // The first character, not the first byte: a name that starts with a letter outside ASCII gets
            // its own section and a readable label.
            const juce::String name = nr::ToJuceString(info.name);
            if (name.isEmpty())
                return 0;
            return static_cast<int>(LowerCase(name[0]));
        }
        case 7: return 0;
        default: return -1;
    }
}

juce::String IdeaSpaceComponent::GetGroupLabel(int key, int code)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    switch (code)
    {
        case 1:
        case 2:
        case 3:
        case 4: return key >= 0 && key < 12 ? juce::String(months[key]) : juce::String();
        case 5:
        case 6:
            return key > 0 ? juce::String::charToString(UpperCase(static_cast<juce::juce_wchar>(key))) : juce::String();
        default: return {};
    }
}

void IdeaSpaceComponent::SortByColour(std::vector<nr::IdeaInfo>& ideas)
{
    std::vector<std::pair<float, std::size_t>> keys;
    keys.reserve(ideas.size());
    for (std::size_t i = 0; i < ideas.size(); ++i)
        keys.emplace_back(IdeaColorKey(ideas[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [&ideas](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return ideas[a.second].uuid < ideas[b.second].uuid;
    });
    std::vector<nr::IdeaInfo> sorted;
    sorted.reserve(ideas.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(ideas[key.second]));
    ideas = std::move(sorted);
}

int IdeaSpaceComponent::GetIdeaCloudState(const nr::IdeaInfo& info)
{
    if (!info.is_local)
        return IdeaIconComponent::kCloudState_CloudOnly;
    const juce::File cache = nr::ToJuceFile(nr::AppConfig::instance()->GetIdeasCacheFolder());
    return cache.getChildFile(nr::ToJuceString(info.uuid + "_cloud.json")).existsAsFile()
               ? IdeaIconComponent::kCloudState_None
               : IdeaIconComponent::kCloudState_LocalOnly;
}

nr::Result IdeaSpaceComponent::GetIdea(const juce::Uuid& idea, nr::IdeaInfo& out) const
{
    const int index = IndexOf(idea);
    if (index < 0)
        return nr::kResult_NotFound;
    out = list[static_cast<std::size_t>(index)];
    return nr::kResult_Success;
}

int IdeaSpaceComponent::IndexOf(const juce::Uuid& uuid) const
{
    const auto found = indexOfUuid.find(HexOf(uuid));
    return found != indexOfUuid.end() ? found->second : -1;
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
    const auto found = indexOfUuid.find(info.uuid);
    if (found != indexOfUuid.end())
    {
        const auto index = static_cast<std::size_t>(found->second);
        if (list[index].name != info.name)
            nameWidths[index] = -1;
        list[index] = info;
        groupKeys[index] = GetGroupKey(info, sortCode);
        const juce::Uuid uuid(nr::ToJuceString(info.uuid));
        if (IdeaIconComponent* tile = FindTile(uuid))
        {
            tile->Update(uuid, info.name, info.icon, TileColour(info.color), groupKeys[index], GetIdeaCloudState(info));
            tile->repaint();
        }
    }
    repaint();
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

bool IdeaSpaceComponent::IsSyncing(const std::string& uuidText) const
{
    return std::find(syncing.begin(), syncing.end(), uuidText) != syncing.end();
}

void IdeaSpaceComponent::BeginIdeaSync(const juce::Uuid& idea)
{
    if (list.empty())
        return;
    if (idea.isNull())
    {
        for (const auto& info : list)
            syncing.push_back(info.uuid);
        for (auto& tile : tiles)
            tile->SetBusy(true);
    }
    else if (IdeaIconComponent* tile = FindTile(idea))
    {
        syncing.push_back(HexOf(idea));
        tile->SetBusy(true);
    }
    startTimer(kTimer_Spinner, kSpinnerMs);
}

void IdeaSpaceComponent::EndIdeaSync(const juce::Uuid& idea)
{
    if (idea.isNull())
    {
        for (auto& tile : tiles)
            tile->SetBusy(false);
        syncing.clear();
    }
    else
    {
        const std::string text = HexOf(idea);
        const auto entry = std::find(syncing.begin(), syncing.end(), text);
        if (entry != syncing.end())
        {
            int state = IdeaIconComponent::kCloudState_None;
            const auto found = indexOfUuid.find(text);
            if (found != indexOfUuid.end())
            {
                nr::IdeaInfo& info = list[static_cast<std::size_t>(found->second)];
                const juce::File folder =
                    nr::IdeaFolderOfRecord(info, nr::ToJuceFile(nr::AppConfig::instance()->GetIdeasRoot()));
                info.is_local = folder != juce::File() && folder.getChildFile(juce::String(info.filename)).existsAsFile();
                state = GetIdeaCloudState(info);
            }
            if (IdeaIconComponent* tile = FindTile(idea))
            {
                tile->SetBusy(false);
                tile->SetCloudState(state);
                tile->repaint();
            }
            syncing.erase(entry);
            repaint();
        }
    }
    if (syncing.empty())
    {
        stopTimer(kTimer_Spinner);
        repaint();
    }
}

bool IdeaSpaceComponent::ClearIdeaTileBusy(const juce::Uuid& idea)
{
    IdeaIconComponent* tile = FindTile(idea);
    if (tile == nullptr)
        return false;
    tile->SetBusy(false);
    repaint();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Query, rebuild and layout

void IdeaSpaceComponent::IdeaDatabaseChanged()
{
    auto* message = new IdeaDatabaseMessage(self);
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        message->messageCallback();
        delete message;
    }
    else
        message->post();
}

void IdeaSpaceComponent::ReplaceList(std::vector<nr::IdeaInfo> fresh)
{
    list = std::move(fresh);
    groupKeys.resize(list.size());
    nameWidths.assign(list.size(), -1);
    indexOfUuid.clear();
    indexOfUuid.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        groupKeys[i] = GetGroupKey(list[i], sortCode);
        indexOfUuid.emplace(list[i].uuid, static_cast<int>(i));
    }
}

void IdeaSpaceComponent::RefreshIdeas(int type)
{
    if (type == kRefresh_Query)
    {
        nr::IDatabaseController* database = controller != nullptr ? controller->GetIdeaDatabase() : nullptr;
        if (database == nullptr)
            return;
        std::vector<nr::IdeaInfo> fresh;
        // The search text reaches the library as a value, never as part of the statement.
        if (database->GetIdeas(fresh, DatabaseOrder(sortCode), searchText) != nr::kResult_Success)
        {
            nr::dbg_message("IdeaSpaceComponent::RefreshIdeas -- the library could not be read; the list stays");
            return;
        }
        if (sortCode == 7)
            SortByColour(fresh);
        bool same = fresh.size() == list.size();
        for (std::size_t i = 0; same && i < fresh.size(); ++i)
            same = fresh[i] == list[i] && fresh[i].is_local == list[i].is_local;
        if (same)
            return;
        ReplaceList(std::move(fresh));
        RetireAllTiles();
    }
    else if (type == kRefresh_Rebuild)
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
    ReplaceList(std::move(ideas));
    RetireAllTiles();
    ScheduleRetiredDeletion();
    Layout();
    repaint();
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
    return w > 0 && h > 0 && W > 0 && H > 0 && x + w > kLeftMargin && y + h > top && x < kLeftMargin + W &&
           y < top + H;
}

int IdeaSpaceComponent::NameWidthOf(int index)
{
    int& width = nameWidths[static_cast<std::size_t>(index)];
    if (width < 0)
    {
        const juce::Font font(16.0f, juce::Font::plain);
        width = static_cast<int>(std::ceil(font.getStringWidthFloat(
                    nr::ToJuceString(list[static_cast<std::size_t>(index)].name)))) + 8;
    }
    return width;
}

int IdeaSpaceComponent::TileWidth(int index, int rowHeight, int W)
{
    int w = std::max(NameWidthOf(index), rowHeight);
    if (w >= W)
        w = W - 1;
    return w;
}

std::unique_ptr<IdeaIconComponent> IdeaSpaceComponent::MakeTile(int index)
{
    const nr::IdeaInfo& info = list[static_cast<std::size_t>(index)];
    auto tile = std::make_unique<IdeaIconComponent>(juce::Uuid(nr::ToJuceString(info.uuid)), info.name, info.icon,
                                                    TileColour(info.color), groupKeys[static_cast<std::size_t>(index)],
                                                    GetIdeaCloudState(info));
    addAndMakeVisible(*tile);
    tile->addListener(this);
    if (IsSyncing(info.uuid))
        tile->SetBusy(true);
    return tile;
}

void IdeaSpaceComponent::BuildFromTop(int W, int top, int H)
{
    int x = kLeftMargin;
    int y = top;
    bool haveSection = false;
    int section = 0;
    for (int i = 0; i < static_cast<int>(list.size()); ++i)
    {
        if (list[static_cast<std::size_t>(i)].filename.empty())
            continue;
        const int w = TileWidth(i, kTileHeight, W);
        const int key = groupKeys[static_cast<std::size_t>(i)];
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
        auto tile = MakeTile(i);
        tile->setBounds(x, y, w, kTileHeight);
        tiles.push_back(std::move(tile));
        x += w + kGap;
    }
}

void IdeaSpaceComponent::ClampDelta(int& delta, int top, int H) const
{
    if (tiles.empty() || list.empty())
        return;
    if (delta < 0 && tiles.front()->GetUuid().toString().toStdString() == list.front().uuid)
    {
        const int d = tiles.front()->getY() - top;
        delta = d > 0 ? 0 : std::max(delta, d);
    }
    if (delta > 0 && tiles.back()->GetUuid().toString().toStdString() == list.back().uuid)
    {
        const int d = tiles.back()->getBottom() - (top + H);
        delta = d < 0 ? 0 : std::min(delta, d);
    }
}

int IdeaSpaceComponent::Overshoot(int move, int top, int H) const
{
    if (tiles.empty())
        return 0;
    const IdeaIconComponent& first = *tiles.front();
    const IdeaIconComponent& last = *tiles.back();
    const bool atStart = first.GetUuid().toString().toStdString() == list.front().uuid;
    const bool atEnd = last.GetUuid().toString().toStdString() == list.back().uuid;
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
    const int count = static_cast<int>(list.size());
    if (index < 0 || index + 1 >= count)
        return false;
    const int h = last.getHeight();
    const int y = last.getY() + h + kGap;
    if (!Intersects(kLeftMargin, y, last.getWidth(), h, W, top, H))
        return false;
    const int section = groupKeys[static_cast<std::size_t>(index + 1)];
    int x = kLeftMargin;
    bool added = false;
    for (int i = index + 1; i < count && groupKeys[static_cast<std::size_t>(i)] == section; ++i)
    {
        const int w = TileWidth(i, h, W);
        if (x + w > W + kLeftMargin)
            break;
        auto tile = MakeTile(i);
        tile->setBounds(x, y, w, h);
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
    const int section = groupKeys[static_cast<std::size_t>(index - 1)];
    int start = index - 1;
    while (start > 0 && groupKeys[static_cast<std::size_t>(start - 1)] == section)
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
        auto tile = MakeTile(i);
        tile->setBounds(x, y, w, h);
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
    if (list.empty())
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
    listeners.Notify([](Listener& l) { l.NewIdeaClicked(); });
}

void IdeaSpaceComponent::SortChanged()
{
    sortCode = header.GetSortId();
    nr::AppConfig* config = nr::AppConfig::instance();
    if (config->IsOpen())
        config->SetIdeaSpaceSort(sortCode);
    // The section keys depend on the sort code; the query below rebuilds when the order changed, and the keys
    // must be right even when the library happens to return the same order.
    for (std::size_t i = 0; i < list.size(); ++i)
        groupKeys[i] = GetGroupKey(list[i], sortCode);
    RetireAllTiles();
    ScheduleRetiredDeletion();
    RefreshIdeas(kRefresh_Query);
    Layout();
    repaint();
}

void IdeaSpaceComponent::DeleteAllIdeasClicked()
{
    if (controller != nullptr)
        (void)controller->DeleteIdeaWithPrompt(juce::Uuid::null(), false, false);
}

void IdeaSpaceComponent::SearchTextChanged(const std::string& text)
{
    searchText = text;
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
        (void)controller->ShowMessageBox(0, 2, title, text, nullptr);
}

void IdeaSpaceComponent::IdeaIconClicked(IdeaIconComponent* tile)
{
    const juce::Uuid uuid = tile->GetUuid();
    if (uuid == selected)
    {
        listeners.Notify([](Listener& l) { l.OpenIdeaClicked(); });
        return;
    }
    nr::IdeaInfo info;
    if (GetIdea(uuid, info) != nr::kResult_Success || controller == nullptr)
        return;

    nr::AppConfig* config = nr::AppConfig::instance();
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
                failure = "The recording of '" + info.name + "' could not be played (error " + std::to_string(result) +
                          ").";
        }
        else if (document.existsAsFile())
        {
            const nr::Result result =
                controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, uuid, false);
            if (result == nr::kResult_Duplicate)
            {
                (void)controller->ShowMessageBox(0, 2, "Idea In Use",
                                                 "Cannot open idea '" + info.name +
                                                     "' because it is already in use by another Norvane instance.",
                                                 nullptr);
                return;
            }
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
        (void)owner->ShowMessageBox(0, 2, "Idea Not Opened", failure, nullptr);
    // Listeners come last: one may delete this idea space.
    listeners.Notify([&info](Listener& l) { l.IdeaSelected(info.name); });
}

void IdeaSpaceComponent::IdeaIconLongPressed(IdeaIconComponent* tile)
{
    const juce::Uuid uuid = tile->GetUuid();
    listeners.Notify([&uuid](Listener& l) { l.ShowPropertiesClicked(uuid); });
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
        default: break;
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
        g.drawText(GetGroupLabel(key, sortCode), 8, labelY, getWidth() - 8, getHeight(), juce::Justification::topLeft,
                   true);
    }
}

#pragma once

#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/MessageLink.h"
#include "gui/library/IdeaIconComponent.h"
#include "gui/library/IdeaSpaceHeaderComponent.h"
#include "gui/library/IdeaSpaceRows.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/IMainView.h"
#include "interfaces/IdeaInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace nr
{
class ICloudSyncController;
class INRController;
} // namespace nr

/** The idea space: the library as a grid of tiles under its header, in the order the user picked and
    filtered by the search text, divided into sections (a month, or an initial, by order) labelled in the left
    margin. Only the tiles that intersect the visible area exist: dragging, flinging and the wheel move them,
    delete the ones that leave and create the ones that come into view.

    A first click on a tile selects the idea and has the controller open it for listening (its rendered preview,
    else its document); a second click asks the main view to open it; a long press asks for its properties.

    The rows it shows, and which of them a library change or a query's result adds, moves, removes or updates,
    are its IdeaSpaceRows; the idea space runs their queries in a job and lays the tiles out from them. The grid
    shows the previous list until a query's result arrives. The library's notifications may come from any
    thread; they are queued and reach the idea space through its message link, which does nothing once the
    idea space is gone. Everything else runs on the message thread. */
class IdeaSpaceComponent : public juce::Component,
                           public IdeaSpaceHeaderComponent::Listener,
                           public juce::MultiTimer,
                           public IdeaIconComponent::Listener,
                           public nr::IDatabaseController::Listener,
                           public nr::IIdeaSpaceView
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The header's "NewIdea" was clicked without Ctrl. */
        virtual void NewIdeaClicked() = 0;
        /** A tile was selected whose idea has nothing on this device that could be played or opened. */
        virtual void IdeaSelected(const std::string& name) = 0;
        /** The selected tile was clicked again. */
        virtual void OpenIdeaClicked() = 0;
        /** A tile was long-pressed or pressed with the right button. */
        virtual void ShowPropertiesClicked(const juce::Uuid& idea) = 0;
    };

    /** Timers: the busy tiles' spinner, the search delay and the fling. */
    enum TimerId
    {
        kTimer_Spinner = 1,
        kTimer_Search = 2,
        kTimer_Fling = 3
    };
    static constexpr int kSpinnerMs = 50;
    static constexpr int kSearchDelayMs = 500;
    static constexpr int kFlingMs = 30;
    static constexpr int kHeaderHeight = 55;
    static constexpr int kLeftMargin = 40;
    static constexpr int kTileHeight = 80;
    static constexpr int kGap = 20;
    static constexpr int kRetiredTileLifeMs = 1500;

    /** Refresh types. */
    enum RefreshType
    {
        kRefresh_Layout = 0,
        kRefresh_Query = 1,
        kRefresh_Rebuild = 2
    };

    IdeaSpaceComponent();
    ~IdeaSpaceComponent() override;

    /** Moves the library listener from the old controller's library to the new one's and hands the header's
        sync button the new controller's cloud client. */
    void SetController(nr::INRController* controller);
    nr::INRController* GetController() const { return controller; }
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    /** Selects the idea (nil: none) without telling the listeners; a UUID without a tile is kept all the same. */
    void SelectIdea(const juce::Uuid& idea);
    const juce::Uuid& GetSelectedUuid() const { return selected; }
    IdeaSpaceHeaderComponent& GetHeader() { return header; }
    /** The header's sync button (where the main view anchors its hint bubble). */
    SyncButton& GetSyncButton() { return header.GetSyncButton(); }
    /** Copies the listed record of the idea, its files looked up when its row does not know them:
        kResult_Success, or kResult_NotFound (out untouched). */
    [[nodiscard]] nr::Result GetIdea(const juce::Uuid& idea, nr::IdeaInfo& out) const;
    /** Replaces the listed record with the same UUID, as a library change of that row would. */
    void UpdateIdea(nr::IdeaInfo info);
    /** The idea's tile loses its cloud badge. */
    void MarkIdeaSynced(const juce::Uuid& idea);

    // nr::IIdeaSpaceView
    void BeginIdeaSync(const juce::Uuid& idea) override;
    /** Besides the busy marks: the idea's row and tile look its files up again, so the badge follows the
        sync's end (nil: the rows of the tiles shown). */
    void EndIdeaSync(const juce::Uuid& idea) override;
    /** 1 queries the library again in a job (nothing changes when the result equals the list; the grid keeps
        the list until the result arrives), 2 rebuilds the grid from the top, 0 lays out; 0 and 2 fill the
        visible area. */
    void RefreshIdeas(int type) override;
    /** Also looks the idea's files up again, as EndIdeaSync does. */
    bool ClearIdeaTileBusy(const juce::Uuid& idea) override;

    // nr::IDatabaseController::Listener: any thread.
    void IdeaDatabaseChanged() override;
    void IdeaRowsChanged(const std::vector<nr::IdeaRowChange>& changes) override;

    /** The database order of a sort code: 1 -> 2, 2 -> 7, 3 -> 3, 4 -> 8, 5 -> 1, 6 -> 6, else 7. */
    static int DatabaseOrder(int sortCode) { return IdeaSpaceRows::DatabaseOrder(sortCode); }
    /** The section key of an idea under a sort code: the local month (0-11) of the modification (1, 2) or
        creation (3, 4) time; the lower-cased first character of the name (5, 6; 0 for an empty name); 0 for
        7; -1 otherwise. */
    static int GetGroupKey(const nr::IdeaInfo& info, int sortCode)
    {
        return IdeaSpaceRows::GetGroupKey(info, sortCode);
    }
    /** "Jan" .. "Dec" for months, the upper-cased initial for names, empty otherwise. */
    static juce::String GetGroupLabel(int key, int sortCode) { return IdeaSpaceRows::GetGroupLabel(key, sortCode); }
    /** The display order of a sort code: the library's order of DatabaseOrder (names compared as SQLite's
        NOCASE does), or for 7 larger colour keys first; equal keys by UUID, so the order never depends on the
        order the library returned. */
    static bool ListsBefore(const nr::IdeaInfo& a, const nr::IdeaInfo& b, int sortCode)
    {
        return IdeaSpaceRows::ListsBefore(a, b, sortCode);
    }
    /** 1 the idea exists only in the cloud, 2 only on this device, 0 on both. */
    static int GetIdeaCloudState(const nr::IdeaInfo& info);
    /** GetIdeaCloudState of the row, its files looked up when it does not know them. */
    static int TileCloudState(const IdeaSpaceRows::Row& row);

    // For the owner's tests and the benchmark.
    /** Takes the list as a query would (without asking the library) and lays the grid out again. */
    void SetIdeas(std::vector<nr::IdeaInfo> ideas);
    /** A copy of the listed records, in display order. */
    std::vector<nr::IdeaInfo> GetIdeas() const { return model.GetIdeas(); }
    int GetNumIdeas() const { return model.Count(); }
    /** True while a query runs whose result has not arrived. */
    bool IsQuerying() const { return model.IsQuerying(); }
    /** True while the list holds only the first rows of its order and search, the rest on its way. */
    bool HoldsFirstRowsOnly() const { return model.HoldsFirstRowsOnly(); }
    /** The rows the grid shows. */
    const IdeaSpaceRows& GetRows() const { return model; }
    /** How many rows a new order or search reads first: three screens of the narrowest tiles, at least 64. */
    std::size_t FirstRowsToRead() const;
    juce::DrawableButton& GetNewIdeaButton() { return header.GetNewIdeaButton(); }
    int GetNumTiles() const { return static_cast<int>(tiles.size()); }
    IdeaIconComponent* GetTile(int index) const;
    IdeaIconComponent* FindTile(const juce::Uuid& idea) const;
    IdeaIconComponent* GetHeldTile() const { return held.get(); }
    int GetSortCode() const { return model.GetSortCode(); }
    int GetVelocity() const { return velocity; }
    const std::string& GetSearchText() const { return model.GetSearchText(); }
    const std::vector<std::string>& GetSyncingList() const { return model.GetSyncingList(); }
    /** The process-wide count of tiles waiting for their delayed deletion. */
    static int GetNumRetiredTiles();
    /** Deletes the waiting tiles now; only where no tile can be inside its own mouse callback. */
    static void DeleteRetiredTiles();

    // IdeaSpaceHeaderComponent::Listener
    void NewIdeaClicked() override;
    void SortChanged() override;
    void DeleteAllIdeasClicked() override;
    void SearchFocusChanged(bool) override {}
    void SearchTextChanged(const std::string& text) override;
    void SyncClicked() override;

    // IdeaIconComponent::Listener
    void IdeaIconClicked(IdeaIconComponent* tile) override;
    void IdeaIconLongPressed(IdeaIconComponent* tile) override;
    void IdeaIconDragStarted(const juce::MouseEvent& event) override;
    void IdeaIconDragged(const juce::MouseEvent& event) override;
    void IdeaIconDragEnded() override;
    void IdeaIconExportFailed(IdeaIconComponent* tile, const std::string& message) override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void setVisible(bool shouldBeVisible) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void timerCallback(int timerId) override;

    /** How long the idea space waits for a running query when it goes or changes library. */
    static constexpr int kQueryJoinLimitMs = 10000;

private:
    using Row = IdeaSpaceRows::Row;
    using RowPtr = IdeaSpaceRows::RowPtr;

    nr::IDatabaseController* Database() const;
    /** Hands the old list to a job to be freed: a list of 100,000 records takes milliseconds to free. */
    void Dispose(std::shared_ptr<IdeaSpaceRows::Rows> old, IdeaSpaceRows::RowIndex index);
    void Enqueue(const std::vector<nr::IdeaRowChange>* changes);
    /** Updates the tiles of the rows changed in place, then lays the grid out again or queries, as asked. */
    void ShowChanges(const IdeaSpaceRows::Changes& changes);
    void StartQuery();
    /** Asks the running query's jobs to stop (a queued one never starts): their result is not wanted. */
    void StopQueries();
    void QueryArrived(int generation, const std::shared_ptr<IdeaSpaceRows::Listing>& listing, bool same);
    /** The first rows of the query's order and search: shown until the whole list arrives. */
    void FirstRowsArrived(int generation, const std::shared_ptr<IdeaSpaceRows::Listing>& listing);
    /** The first rows of query are read: the whole list follows in a bulk job. */
    void ReadWholeList(const std::shared_ptr<const IdeaSpaceRows::Query>& query);
    /** Looks the idea's document and cloud-state file up again and updates its row and tile. */
    void RefreshRowFiles(const juce::Uuid& idea);
    void UpdateTile(const Row& row);
    void Relayout();
    void RetireAllTiles();
    static void ScheduleRetiredDeletion();
    void Retire(std::unique_ptr<IdeaIconComponent> tile);
    void Layout();
    void BuildFromTop(int W, int top, int H);
    void ClampDelta(int& delta, int top, int H) const;
    void MoveTiles(int delta, int W, int top, int H);
    int Overshoot(int move, int top, int H) const;
    bool FillBelow(int W, int top, int H);
    bool FillAbove(int W, int top, int H);
    bool Intersects(int x, int y, int w, int h, int W, int top, int H) const;
    /** The tile of the row at index, placed at bounds, then added to the grid. */
    std::unique_ptr<IdeaIconComponent> MakeTile(int index, juce::Rectangle<int> bounds);
    int IndexOf(const juce::Uuid& uuid) const;
    int NameWidthOf(int index);
    int TileWidth(int index, int rowHeight, int W);
    void StartDrag(juce::Point<int> position);
    void DragTo(juce::Point<int> position);
    void TellUser(const std::string& title, const std::string& text);

    juce::ListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    IdeaSpaceRows model;
    std::shared_ptr<nr::BackgroundJob> queryJob;     // asked to stop when a later query replaces it
    std::shared_ptr<nr::BackgroundJob> wholeListJob; // the same for the whole list's read
    std::vector<std::unique_ptr<IdeaIconComponent>> tiles;
    std::unique_ptr<IdeaIconComponent> held;
    IdeaSpaceHeaderComponent header;
    int scrollDelta = 0;
    int velocity = 0;
    juce::Point<int> lastMouse;
    juce::Uuid selected = juce::Uuid::null();
    int lastWidth = 0;
    nr::MessageLink<IdeaSpaceComponent> link{*this};
    // One thread: first rows and frees run in the order started; the whole lists are read in bulk jobs, below
    // the message and render threads' priority.
    nr::BackgroundJobs jobs{"IdeaSpace", 1};
};

#include "controller/NRController.h"

#include "interfaces/ResultCodes.h"

// Operations of the controller that are not built yet: idle processing, idea edits, duplication and deletion,
// export and merge, and the cloud callbacks. Each answers as if it could not act (kResult_NotImpl, false or
// nothing).

namespace nr
{

void NRController::timerCallback() {}

void NRController::ShowUpdateNotice() {}

Result NRController::SetIdeaInfo(const IdeaInfo&)
{
    return kResult_NotImpl;
}

Result NRController::DeleteIdeaWithPrompt(const juce::Uuid&, bool, bool)
{
    return kResult_NotImpl;
}

Result NRController::SaveIdeaAs(std::string&)
{
    return kResult_NotImpl;
}

Result NRController::DuplicateIdea(const std::string&, std::string&)
{
    return kResult_NotImpl;
}

Result NRController::ExportTracks(const std::vector<int>&, std::vector<std::string>&)
{
    return kResult_NotImpl;
}

Result NRController::MergeTracks(const std::vector<int>&, int)
{
    return kResult_NotImpl;
}

bool NRController::PostIdeaSyncMessage(const juce::Uuid&, bool)
{
    return false;
}

bool NRController::PostIdeaSyncedMessage(const juce::Uuid&, bool)
{
    return false;
}

bool NRController::RefreshIdeaList(const std::set<std::string>&)
{
    return false;
}

void NRController::OnAccountCreated(int) {}

void NRController::OnLoginResult(int) {}

bool NRController::Login(const std::string&, const std::string&, bool)
{
    return false;
}

void NRController::OnLanguagesAndCountries(const std::map<int, std::string>&, const std::map<std::string, std::string>&)
{
}

} // namespace nr

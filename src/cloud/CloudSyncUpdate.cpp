// The product update check.
#include "cloud/CloudJson.h"
#include "cloud/CloudSync.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"

namespace nr
{

namespace
{

// Asks the service for newer releases and keeps the link and display text of one until they are
// asked for. A sync run over all ideas starts the check while updateChecked is unset. The version
// helpers compare the offered version with this program's own, and GetProductUpdate hands out the
// stored pair without a request.
constexpr const char* kStandaloneVersion = "1.0.1";
constexpr const char* kPluginVersion = "1.0.0";

/** "1.2.3.4" as numbers; false for an empty text or any part that is not a plain decimal number. */
bool ParseVersion(const juce::String& text, std::vector<juce::int64>& numbers)
{
    numbers.clear();
    if (text.isEmpty())
        return false;
    for (const auto& part : juce::StringArray::fromTokens(text, ".", {}))
    {
        // Adjacent or trailing periods give an empty part, so "1..2" and "1." are refused; nine
        // digits at most keep the value well inside the integer type.
        if (part.isEmpty() || part.length() > 9 || !part.containsOnly("0123456789"))
            return false;
        numbers.push_back(part.getLargeIntValue());
    }
    return true;
}

} // namespace

bool CloudSync::IsNewerVersion(const juce::String& candidate, const juce::String& own)
{
    std::vector<juce::int64> a, b;
    if (!ParseVersion(candidate, a) || !ParseVersion(own, b))
        return false;
    const auto count = std::max(a.size(), b.size());
    a.resize(count, 0);
    b.resize(count, 0);
    return a > b;
}

juce::String CloudSync::GetOwnVersion()
{
    return juce::String(IsPlugin() ? kPluginVersion : kStandaloneVersion) + ".0";
}

juce::String CloudSync::GetClientName()
{
    return IsPlugin() ? juce::String("NorvanePlugin-") + kPluginVersion : juce::String("Norvane-") + kStandaloneVersion;
}

void CloudSync::checkProductUpdates()
{
    auto& config = Config();
    const auto key = config.GetApiSessionKey();
    const auto url = ApiUrl({"Installer", "Product", "Updates"})
                         .withParameter("sessionKey", ToJuceString(key))
                         .withParameter("productId", config.GetProductId().toDashedString());
    const auto answer = ParseServiceAnswer(getFromCloud(url, 0));
    // Leaves updateChecked unset, so the next run over all ideas asks again.
    if (ReadResult(answer) != 0)
        return;

    juce::String address, version;
    if (const auto* updates = answer["ProductUpdates"].getArray())
        for (const auto& update : *updates)
        {
            if (!BoolMember(update, "IsLatest", false))
                continue;
            if (IsNewerVersion(TextMember(update, "Version"), GetOwnVersion()))
            {
                // Only an https address is ever offered to the user.
                const auto moreInfo = TextMember(update, "MoreInfoUrl");
                if (juce::URL(moreInfo).getScheme().equalsIgnoreCase("https"))
                    address = moreInfo;
                version = TextMember(update, "FriendlyVersionDisplayString");
            }
            // The first entry marked latest decides, whether or not it is newer.
            break;
        }
    updateAddress = address;
    updateVersion = version;
    // Set after both texts, because GetProductUpdate reads them once this is true.
    updateChecked = true;
}

Result CloudSync::GetProductUpdate(std::string& address, std::string& versionText)
{
    address.clear();
    versionText.clear();
    if (updateChecked.load())
    {
        address = updateAddress.toStdString();
        versionText = updateVersion.toStdString();
    }
    // A newer version whose link was refused has a text but no address, and counts as not found.
    return !address.empty() && !versionText.empty() ? kResult_Success : kResult_NotFound;
}

} // namespace nr

/*
 * Supplies the fixed wording of the privacy page; the class adds nothing to its base but a title
 * and this list of sections.
 */
#include "gui/pages/PrivacyComponent.h"

#include "gui/pages/InformationPages.h"

namespace
{

// Builds the list anew on each call and returns it by value. The text is plain wording, not
// derived from the program's state: the conditions for logging, the data sent at sign-in and the
// session's 30 days are stated here by hand. A change to such behaviour elsewhere needs a matching
// change here, and the date in the first section has to move with it, because the section on
// changes tells readers to go by that date.
std::vector<InformationPage::Section> PrivacyText()
{
    // An entry is a heading followed by its body, in reading order. The literals of a body are
    // joined without a separator, so a piece that continues on the next line ends in a space. In
    // the last entry the leading juce::String turns the + into string concatenation; two bare
    // character pointers could not be added.
    return {
        {"Privacy Policy",
         "Last updated: 14 December 2026. This policy tells what Norvane, the program and its plug-in, keeps on "
         "your computer and what it sends to a sync server when you sign in to one."},
        {"Information we collect and how we use it",
         "Your ideas, their audio, your settings and the library stay in folders of your own user account on "
         "your computer. Nothing leaves it until you sign in to a sync server. When you create an account, the "
         "program sends the first and last name, e-mail address, user name, password, country, language and "
         "newsletter choice you enter. When you sign in, it sends your user name and password, the program's "
         "name and version and the kind of operating system. When you sync, it sends your ideas: their "
         "documents, audio files, names, tags, colours and other properties. The server uses them only to keep "
         "your ideas in step between your computers and to run your account."},
        {"Log data",
         "The program writes a log file on your computer only while \"Enable Logging\" is on in the settings; "
         "it never sends it anywhere. The sync server counts sign-in and account-creation attempts per network "
         "address and per account name for a few minutes, to slow down password guessing."},
        {"Cookies",
         "The program and the sync server use no cookies. A signed-in session is identified by a random session "
         "key that expires after a time the server's operator sets (30 days unless changed)."},
        {"Service providers",
         "We do not sell or give your information to advertisers or anyone else. The operator of a sync server "
         "may rent the computers and storage it runs on; such providers only store the data for the operator."},
        {"Communications",
         "Your e-mail address is used for messages about your account. News is sent only when you chose the "
         "newsletter when creating the account."},
        {"Compliance with laws",
         "We disclose information about an account only when the law requires it, and only as much as it "
         "requires."},
        {"Security",
         "Away from your own computer the program talks to a sync server only over an encrypted connection "
         "(HTTPS). The server keeps passwords only as salted hashes, never in readable form, and every request "
         "for an idea is limited to the ideas of the signed-in account. No method of storage or transmission is "
         "perfectly secure, so keep copies of the ideas that matter to you."},
        {"International transfer",
         "The sync server you sign in to may stand in another country than yours; syncing moves your ideas "
         "there and keeps them there."},
        {"Links to other sites",
         "\"Help and Support\" opens a web page in your browser. Other sites have their own privacy policies, "
         "which we do not control."},
        {"Children's privacy",
         "Norvane is not aimed at children under 13, and we do not knowingly keep accounts of children under "
         "13. If you learn that a child has created one, tell us and we will delete it."},
        {"Changes to this policy",
         "We may change this policy; the date at the top tells when it last changed. Using the sync service "
         "after a change means accepting the changed policy."},
        {"Contact us", juce::String("Questions about this policy: ") + nr::kSupportAddress},
    };
}

} // namespace

// PrivacyText is a free function, so it can run before the base class is constructed without
// touching an unfinished object.
PrivacyComponent::PrivacyComponent() : InformationPage("Privacy", PrivacyText()) {}

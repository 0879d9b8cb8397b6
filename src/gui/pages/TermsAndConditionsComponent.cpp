/*
 * Builds the text of the terms page as a list of titled sections and hands it to InformationPage,
 * so the only thing this page adds to its base class is its wording.
 */
#include "gui/pages/TermsAndConditionsComponent.h"

#include "gui/pages/InformationPages.h"

namespace
{

// The order of the entries is the order of the returned list, and each entry is a heading followed
// by its body. The body's adjacent string literals are joined into one, so a line that ends
// without a space runs into the next word.
std::vector<InformationPage::Section> TermsText()
{
    // The first section carries the date that the section on changes refers to, so an edit to the
    // wording has to renew that date too. The last entry begins with a juce::String so that +
    // appends the address as text.
    return {
        {"Terms of Use",
         "Last updated: 14 December 2026. These terms apply to Norvane, the program and its plug-in, and to the "
         "sync service it signs in to. By using them you accept these terms."},
        {"Your ideas",
         "What you record and write with Norvane is yours. Syncing gives the server's operator only the right "
         "to store your ideas and send them back to you; it gives no right to use them otherwise."},
        {"Your account",
         "Keep your password to yourself; you are responsible for what is done with your account. Give true "
         "details when you create one."},
        {"The sync service",
         "The sync service is offered as it is and may be unavailable, changed or ended. It is no backup: keep "
         "copies of the ideas that matter to you. Deleting ideas in the program can delete them on the server "
         "as well."},
        {"Acceptable use",
         "Do not use the service to store or share what you have no right to, to attack it or other users, or "
         "to get at accounts that are not yours. Accounts that do so may be closed."},
        {"Software by others",
         "Norvane is built with software of other authors under their own licences, listed in \"About "
         "Norvane\"; those licences apply to those parts."},
        {"No warranty", "Norvane and the sync service come without warranty of any kind, as far as the law allows; in "
                        "particular we do not promise that they are free of faults or fit for a particular purpose."},
        {"Limitation of liability",
         "As far as the law allows, we are not liable for lost ideas, recordings or data, or for any indirect "
         "damage, arising from using or being unable to use Norvane or the sync service."},
        {"Changes to these terms",
         "We may change these terms; the date at the top tells when they last changed. Using Norvane after a "
         "change means accepting the changed terms."},
        {"Contact us", juce::String("Questions about these terms: ") + nr::kSupportAddress},
    };
}

} // namespace

// TermsText runs before the base class is constructed, which works because it is a free function
// and touches no member of the page.
TermsAndConditionsComponent::TermsAndConditionsComponent() : InformationPage("Terms", TermsText()) {}

#pragma once

#include "gui/pages/InformationPage.h"

/** The privacy policy: what the program keeps on the computer and what it sends to a sync server. */
class PrivacyComponent : public InformationPage
{
public:
    PrivacyComponent();
};

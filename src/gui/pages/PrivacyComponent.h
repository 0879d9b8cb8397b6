#pragma once

#include "gui/pages/InformationPage.h"

class PrivacyComponent : public InformationPage
{
public:
    PrivacyComponent() : InformationPage("Privacy") {}
};

#pragma once

#include "gui/pages/InformationPage.h"

class TermsAndConditionsComponent : public InformationPage
{
public:
    TermsAndConditionsComponent() : InformationPage("Terms") {}
};

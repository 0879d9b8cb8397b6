#pragma once

#include "gui/pages/InformationPage.h"

/** The terms of use of the program and of the sync service. */
class TermsAndConditionsComponent : public InformationPage
{
public:
    TermsAndConditionsComponent();
};

#pragma once

#include "gui/pages/InformationPage.h"

class AboutComponent : public InformationPage
{
public:
    AboutComponent() : InformationPage("About") {}
};

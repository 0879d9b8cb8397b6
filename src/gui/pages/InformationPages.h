#pragma once

namespace nr
{
/** The support web page that the privacy policy and the terms of use name for questions. */
constexpr const char* kSupportAddress = "https://norvane.app/support";
} // namespace nr

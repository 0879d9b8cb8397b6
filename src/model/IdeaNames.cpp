/*
 * Builds a random two-word name by drawing one index into each of two fixed lists. The header
 * included here declares both arrays extern; without that declaration, const arrays at namespace
 * scope would be private to this file and other users would not link.
 */
#include "model/IdeaNames.h"

#include <cstdlib>

namespace nr
{

// "automatic" stands twice (positions 20 and 86); both entries are kept so every index keeps its word.
const char* const IdeaNameAdjectives[100] = {
    "small",       "orange",      "billowy",     "cooing",      "hapless",     "fearful",    "smooth",    "therapeutic",
    "curly",       "aromatic",    "resolute",    "elastic",     "well-made",   "brawny",     "righteous", "daffy",
    "burly",       "staking",     "ceaseless",   "lyrical",     "automatic",   "penitent",   "laughable", "oceanic",
    "ill",         "versed",      "hesitant",    "spiky",       "psychedelic", "supreme",    "makeshift", "abashed",
    "truthful",    "dramatic",    "diligent",    "befitting",   "sour",        "envious",    "right",     "fretful",
    "various",     "domineering", "oval",        "wonderful",   "robust",      "dusty",      "conscious", "magenta",
    "unbiased",    "draconian",   "beautiful",   "yummy",       "exciting",    "gruesome",   "vast",      "awesome",
    "deadpan",     "smoggy",      "hollow",      "mere",        "narrow",      "zesty",      "spicy",     "sweltering",
    "fresh",       "chemical",    "splendid",    "learned",     "talented",    "axiomatic",  "delicious", "utopian",
    "innocent",    "adaptable",   "icy",         "valuable",    "rich",        "aspiring",   "helpful",   "techy",
    "traditional", "acceptable",  "emotional",   "responsible", "strict",      "impossible", "automatic", "angry",
    "different",   "sudden",      "powerful",    "rare",        "desperate",   "serious",    "hardcore",  "scary",
    "hysterical",  "existing",    "interesting", "subtle"};

// The size 100 appears in the header, in both definitions and in both modulo operations, and all
// of them have to change together. An entry too many does not compile, but one too few does: the
// remaining places are filled with null pointers, which must not be turned into a string.
const char* const IdeaNameNouns[100] = {
    "gold",      "division",    "shape",      "eggnog",      "spiders",    "run",       "bite",        "zoo",
    "yard",      "reaction",    "brick",      "plate",       "plot",       "van",       "cup",         "duck",
    "sand",      "sun",         "vegetable",  "education",   "ocean",      "system",    "bells",       "experience",
    "vest",      "edge",        "cars",       "ticket",      "walk",       "crowd",     "distance",    "trip",
    "scene",     "bell",        "zebra",      "shake",       "money",      "hour",      "circle",      "glass",
    "authority", "thought",     "air",        "engineering", "foundation", "night",     "heart",       "speaker",
    "success",   "painting",    "proposal",   "reputation",  "language",   "chapter",   "celebration", "development",
    "energy",    "environment", "sympathy",   "philosophy",  "village",    "basis",     "knowledge",   "poem",
    "agreement", "strategy",    "finding",    "chemistry",   "ambition",   "warning",   "reflection",  "personality",
    "pizza",     "tech",        "mode",       "highway",     "drawer",     "statement", "judgment",    "food",
    "problem",   "lake",        "meaning",    "poet",        "hospital",   "industry",  "truck",       "breath",
    "tension",   "passion",     "excitement", "gate",        "basket",     "hut",       "jam",         "groove",
    "robot",     "train",       "guitar",     "track"};

// Draws of 120 and 200, for example, give the indices 20 and 0 and so the name "automatic gold".
// Nothing here checks whether a name is already in use; CreateIdea does that and draws again.
std::string MakeRandomIdeaName()
{
    // Two separate statements: the adjective must come from the first draw.
    const int adjective = std::rand() % 100;
    // Inside one expression the order of the two rand() calls would be unspecified, and a given
    // seed could yield different names with different compilers.
    const int noun = std::rand() % 100;
    // The first word is made a std::string because two character pointers cannot be joined with +.
    return std::string(IdeaNameAdjectives[adjective]) + " " + IdeaNameNouns[noun];
}

} // namespace nr

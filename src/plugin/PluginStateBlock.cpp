/*
 * Write and Read turn the struct into the host's bytes and back, and DocumentIn turns the identity
 * into a path. Read makes any uuid text of another form null, and DocumentIn refuses a null uuid,
 * so a malformed identity ends as an empty File. Write stores the view data whatever hasViewData
 * says; only Read sets that flag.
 */
#include "plugin/PluginStateBlock.h"

#include "foundation/basics/JuceText.h"

namespace nr
{
namespace
{

// Upper-case and dashed spellings are refused: the text must have the form that Uuid::toString
// gives.
bool IsLowerHexUuidText(const juce::String& text)
{
    if (text.length() != 32)
        return false;
    for (auto c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

juce::MemoryBlock PluginStateBlock::Write() const
{
    juce::XmlElement idea("Idea");
    idea.setAttribute("DocVersion", "1.0");
    idea.setAttribute("Name", ToJuceString(name));
    idea.setAttribute("Uuid", uuid.toString());
    idea.setAttribute("FileName", ToJuceString(fileName));
    auto* view = idea.createNewChildElement("ViewData");
    view->setAttribute("X", x);
    view->setAttribute("Y", y);
    view->setAttribute("Width", width);
    view->setAttribute("Height", height);
    view->setAttribute("DisplayMode", displayMode);

    const juce::String text = idea.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    // The length counts UTF-8 bytes, not characters: a name with one "é" adds two.
    const size_t textBytes = text.getNumBytesAsUTF8();

    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(int(kMagic));
    out.writeInt(int(textBytes));
    out.write(text.toRawUTF8(), textBytes);
    out.writeByte(0);
    // The stream may have grown the block beyond what was written; flushing trims it before it is
    // returned.
    out.flush();
    return block;
}

bool PluginStateBlock::Read(const void* data, std::size_t size)
{
    // Nine bytes are the two four-byte fields plus one more.
    if (data == nullptr || size < 9 || size > kMaxBlockBytes)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (std::uint32_t(juce::ByteOrder::littleEndianInt(bytes)) != kMagic)
        return false;
    const std::uint32_t length = std::uint32_t(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length == 0)
        return false;
    // The length field is not relied on beyond the data: with size 109 and length 500, 101 bytes
    // are read. With length 100 the closing zero byte stays out of the text.
    const std::size_t available = std::min<std::size_t>(length, size - 8);
    const juce::String text = ToJuceString(std::string(reinterpret_cast<const char*>(bytes + 8), available));

    const std::unique_ptr<juce::XmlElement> top = juce::XmlDocument::parse(text);
    if (top == nullptr)
        return false;

    // Missing attributes read as empty text or 0, so a block without a "Uuid" still loads, with a
    // null uuid.
    PluginStateBlock read;
    read.name = top->getStringAttribute("Name").toStdString();
    const juce::String uuidText = top->getStringAttribute("Uuid");
    read.uuid = IsLowerHexUuidText(uuidText) ? juce::Uuid(uuidText) : juce::Uuid::null();
    read.fileName = top->getStringAttribute("FileName").toStdString();
    if (const auto* view = top->getChildByName("ViewData"))
    {
        read.hasViewData = true;
        read.height = view->getIntAttribute("Height");
        read.width = view->getIntAttribute("Width");
        read.y = view->getIntAttribute("Y");
        read.x = view->getIntAttribute("X");
        read.displayMode = view->getIntAttribute("DisplayMode");
    }
    *this = std::move(read);
    return true;
}

juce::File PluginStateBlock::DocumentIn(const juce::File& ideasRoot) const
{
    if (uuid.isNull() || ideasRoot == juce::File())
        return {};
    const juce::String base = uuid.toString();
    // The stored file name is only compared; the path below is built from the uuid alone.
    if (ToJuceString(fileName) != base + ".nr")
        return {};
    const juce::File document = ideasRoot.getChildFile(base).getChildFile(base + ".nr");
    if (!document.isAChildOf(ideasRoot))
        return {};
    return document;
}

} // namespace nr

#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>

// The identity the built VST3 bundle gives hosts, read through its own factory as a host reads it.
TEST(PluginIdentity, TheVst3FactoryNamesTheVendorAndTheClassesCarryTheIdsCompatibleWithTheOlderFormat)
{
    // Loaded for good: the plug-in's statics live until the process ends, as in a host.
    void* library = dlopen(NR_PLUGIN_VST3_BINARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    const auto getFactory = reinterpret_cast<GetFactory>(dlsym(library, "GetPluginFactory"));
    ASSERT_NE(getFactory, nullptr);
    Steinberg::IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);

    Steinberg::PFactoryInfo vendor{};
    ASSERT_EQ(factory->getFactoryInfo(&vendor), Steinberg::kResultOk);
    EXPECT_STREQ(vendor.vendor, "Brackwell");
    EXPECT_STREQ(vendor.url, "https://norvane.app");
    EXPECT_STREQ(vendor.email, "plugins@norvane.app");

    // The scheme that lets a VST3 replace the plug-in of the older format: "VS", then "T" for the processor or
    // "E" for the edit controller, the four-letter plug-in code, and the first nine letters of the plug-in's name
    // in lower case.
    const std::map<std::string, std::string> expected{{"Audio Module Class", "VSTBKNRnorvanepl"},
                                                      {"Component Controller Class", "VSEBKNRnorvanepl"}};
    ASSERT_EQ(factory->countClasses(), 2);
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info{};
        ASSERT_EQ(factory->getClassInfo(i, &info), Steinberg::kResultOk);
        const auto found = expected.find(info.category);
        ASSERT_NE(found, expected.end()) << info.category;
        EXPECT_EQ(std::string(info.cid, info.cid + 16), found->second) << info.category;
        EXPECT_STREQ(info.name, "NorvanePlugin");
    }
    factory->release();
}

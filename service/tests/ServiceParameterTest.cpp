// "Service\NewParameter", the management program's signal of changed settings: 1 makes the
// polling thread re-read its settings (and the language follow "Service\Language") and reads 0
// afterwards; absent or 0 does nothing; set again and again while the service resets it, no set
// is left without a reload after it.
#include <random>

#include "service/tests/ServiceTestSupport.h"

using namespace service_test;

namespace {

// A settings key that every reload writes back with its default when it is missing: a reload
// after its removal shows itself in the ini file.
constexpr const char* kWitnessKey = "Allgemein\\UpdateVerzeichnis";

class ServiceParameters : public ServiceRoot {
  protected:
    void StartAndWaitForTheFirstPasses() {
        StartService();
        ASSERT_TRUE(pipe.WaitForMessage("M#Datenbank öffnen - Ok !")) << pipe.Dump();
        ASSERT_TRUE(IniFileEx->ValueExists(kWitnessKey));
    }
    // Removes the witness key in a locked cycle of the ini file.
    void RemoveWitness() { IniFileEx->Delete(kWitnessKey); }
    bool WitnessBack() const { return IniFileEx->ValueExists(kWitnessKey); }

    PipeServer pipe;
};

TEST_F(ServiceParameters, OneReloadsTheSettingsAndReadsZeroAbsentOrZeroDoNothing) {
    // The language modules are installed; the ini names English.
    std::filesystem::create_directories(data + "/Resource");
    std::filesystem::copy_file(platform::JoinPath(platform::ProgramFolder(), "Taldo.EN.lng"),
                               data + "/Resource/Taldo.EN.lng");
    IniFileEx->Write("Service\\Language", 0x0009);
    StartAndWaitForTheFirstPasses();
    // Absent through the first passes (about two seconds): nothing is created.
    EXPECT_FALSE(NewParameterExists());
    // 0, for more than the second between two looks: nothing happens either.
    RemoveWitness();
    SetNewParameter(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(NewParameter(), 0);
    EXPECT_FALSE(WitnessBack());
    EXPECT_EQ(pipe.Count("M#Parameter - Ok !"), 1u) << pipe.Dump();

    // 1: the settings are read again, the language follows, and the value reads 0.
    SetNewParameter(1);
    ASSERT_TRUE(WaitUntil([&] { return WitnessBack(); })) << pipe.Dump();
    EXPECT_TRUE(WaitUntil([&] { return NewParameter() == 0; }));
    EXPECT_TRUE(pipe.WaitForMessage("M#Opening database - Ok !")) << pipe.Dump();
    EXPECT_EQ(StopService(), 0) << service.Errors();
}

TEST_F(ServiceParameters, NoSetIsLeftWithoutAReloadAfterIt) {
    StartAndWaitForTheFirstPasses();
    std::mt19937 random(15);
    for (int round = 0; round < 25; ++round) {
        RemoveWitness();
        SetNewParameter(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
    }
    // The last set was taken, and a reload followed it: the witness removed before it is back.
    ASSERT_TRUE(WaitUntil([&] { return NewParameter() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return WitnessBack(); })) << pipe.Dump();
    // The reload writes the witness before it reports its end.
    EXPECT_TRUE(WaitUntil([&] { return pipe.Count("M#Parameter - Ok !") >= 2u; })) << pipe.Dump();
    EXPECT_EQ(StopService(), 0) << service.Errors();
}

}  // namespace

// The radio model to driver map.
#include "radio/radio_factory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "radio/radio_alinco.h"
#include "radio/radio_harxon.h"
#include "radio/radio_harxon_mini.h"
#include "radio/radio_satel.h"
#include "radio_test_kit.h"
#include "testkit/output_capture.h"

namespace {

using radio_test::RadioRoot;
using testkit::OutputCapture;

// Checks which driver object each radio model number yields and which line the lookup prints, by
// capturing standard output around the calls. Models 1 to 5 give the object of a driver's own
// GetInstance, and other numbers give a null pointer.
TEST(RadioFactory, ModelsOutsideOneToFiveHaveNoDriver) {
    RadioRoot root;
    for (int model : {0, 6, -1}) {
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(nullptr, CRadioFactory::GetRadio(model)) << model;
        EXPECT_NE(std::string::npos, out.Take().find("Radio Model Not Specified.")) << model;
    }
}

TEST(RadioFactory, EachModelGetsItsVendorsOneDriver) {
    struct Case {
        int model;
        CRadio* driver;
        const char* logLine;
    };
    RadioRoot root;
    // Filling the table already calls every GetInstance, so root is declared before it. Models 4
    // and 5 expect the very same object and log line.
    const Case cases[] = {
        {1, CRadioHarxon::GetInstance(), "Radio Model Harxon."},
        {2, CRadioSatel::GetInstance(), "Radio Model Satel."},
        {3, CRadioAlinco::GetInstance(), "Radio Model Alinco."},
        {4, CRadioHarxonM::GetInstance(), "Radio Model Harxon Mini."},
        {5, CRadioHarxonM::GetInstance(), "Radio Model Harxon Mini."},
    };
    for (const Case& c : cases) {
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(c.driver, CRadioFactory::GetRadio(c.model)) << c.model;
        EXPECT_EQ(c.driver, CRadioFactory::GetRadio(c.model)) << "the same object again";
        // The capture spans both lookups, and one match in the combined text is enough.
        EXPECT_NE(std::string::npos, out.Take().find(c.logLine)) << c.model;
    }
}

}  // namespace

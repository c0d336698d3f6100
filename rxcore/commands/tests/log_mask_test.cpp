// The secrets of command lines, masked for the log.

#include "commands/log_mask.h"

#include <gtest/gtest.h>

#include "iobase/str_parser.h"

namespace {

// Checks that credentials in command lines come out as six asterisks while the text around them
// stays exactly as it was. A table of input and expected pairs drives MaskCommandLine, the next
// test gives MaskCommandText several lines at once, and the last takes single fields through
// MaskedField and MaskSecret. The tests share no state; MaskedField reads a CStrParser that
// ParseExact has split beforehand.
struct MaskCase {
    const char* line;
    const char* logged;
};

// Which field is secret depends on the words before it, not on the keyword alone. Counting from 0,
// "mode base auto rtcm3 cors" has its secret in field 8; with three numbers in place of "auto", it
// moves to field 10. In a colon-separated ntripcast item all that follows the mount point becomes
// one mask, so "caster:s3:cret" leaves no tail behind. A config value is masked from its first
// equals sign, so "a=b" goes whole.
TEST(LogMask, SecretFieldsOfTheKeywordTableAreMasked) {
    const MaskCase cases[] = {
        {"version 1234567890", "version ******"},
        {"VERSION 1234567890 2", "VERSION ****** 2"},
        {"versionexe 42", "versionexe ******"},
        {"version", "version"},
        {"mode base auto rtcm3 cors 10.1.2.3 2101 M1 cGFzcw==", "mode base auto rtcm3 cors 10.1.2.3 2101 M1 ******"},
        {"mode base 30.1 120.2 10 rtcm3 pda 10.1.2.3 2101 M1 cGFzcw==",
         "mode base 30.1 120.2 10 rtcm3 pda 10.1.2.3 2101 M1 ******"},
        {"mode base auto rtcm3 radio 9600 H transeot 1 463.125",
         "mode base auto rtcm3 radio 9600 H transeot 1 463.125"},
        {"mode rover ntrip 10.1.2.3 2101 M1 surveyor cGFzcw== vrson",
         "mode rover ntrip 10.1.2.3 2101 M1 ****** ****** vrson"},
        {"mode rover PDAVPX 10.1.2.3 2101 M1 surveyor cGFzcw==", "mode rover PDAVPX 10.1.2.3 2101 M1 ****** ******"},
        {"mode rover tcp 10.1.2.3 9000 1", "mode rover tcp 10.1.2.3 9000 1"},
        {"baselink cors 10.1.2.3 2101 M1 cGFzcw==", "baselink cors 10.1.2.3 2101 M1 ******"},
        {"roverlink pdacors 10.1.2.3 2101 M1 surveyor cGFzcw== 5",
         "roverlink pdacors 10.1.2.3 2101 M1 ****** ****** 5"},
        {"roverlink kvnnet 10.1.2.3 2101 77", "roverlink kvnnet 10.1.2.3 2101 77"},
        {"wificfg sta HomeNet wifipass dhcp", "wificfg sta HomeNet ****** dhcp"},
        {"wificfg ap WPA2 wifipass CN 6", "wificfg ap WPA2 ****** CN 6"},
        {"wificfg off", "wificfg off"},
        {"modemcfg cmnet on user1 cellpass", "modemcfg cmnet on ****** ******"},
        {"reqsrctbl caster.example 2101 dXNlcjpwYXNz", "reqsrctbl caster.example 2101 ******"},
        {"debugcmd config CELL_PWD=cellpass CELL_APN=cmnet WIFI_PASSWDAP=a=b ntrip_pin=12",
         "debugcmd config CELL_PWD=****** CELL_APN=cmnet WIFI_PASSWDAP=****** ntrip_pin=******"},
        {"debugcmd gnss LOG PASSWD=x", "debugcmd gnss LOG PASSWD=x"},
        {"datacast ntripcast on 2101 MNT caster s3cret", "datacast ntripcast on 2101 MNT ****** ******"},
        {"datacast NTRIPCAST 1 0 MNT caster s3cret", "datacast NTRIPCAST 1 0 MNT ****** ******"},
        {"datacast tcpcast on 9000 NMEA", "datacast tcpcast on 9000 NMEA"},
        {"datacast on serial:9600 NTRIPCAST:2101:MNT:caster:s3:cret gga:1",
         "datacast on serial:9600 NTRIPCAST:2101:MNT:****** gga:1"},
        {"datacast off ntripcast:2101:MNT:caster:s3cret", "datacast off ntripcast:2101:MNT:******"},
        {"datacast on ntripcast:2101:MNT", "datacast on ntripcast:2101:MNT"},
        {"datacast on tcppush:10.1.2.3:9000:a:b", "datacast on tcppush:10.1.2.3:9000:a:b"},
        {"devinfo", "devinfo"},
        // Fields are counted as the dispatcher counts them: an empty field
        // is a field, the line ends and outer blanks are kept.
        {"modemcfg  cmnet on user1 cellpass", "modemcfg  cmnet ****** ****** cellpass"},
        {"  version 1234  \r", "  version ******  \r"},
        {"version  ", "version  "},
        {"", ""},
    };
    for (const MaskCase& c : cases) {
        // A mismatch doesn't stop the loop, so the input line is printed to tell which row failed.
        EXPECT_EQ(c.logged, rxlog::MaskCommandLine(c.line)) << c.line;
    }
}

TEST(LogMask, EveryLineOfATextIsMasked) {
    // Each line is masked by its own keyword, and the line ends must survive.
    EXPECT_EQ("version ******\r\ndevinfo\r\nwificfg sta N ******\r\n",
              rxlog::MaskCommandText("version 77\r\ndevinfo\r\nwificfg sta N pw\r\n"));
    // A last line without a line end is masked too, and none is added.
    EXPECT_EQ("versionexe ******", rxlog::MaskCommandText("versionexe 9"));
}

TEST(LogMask, OneFieldOfAParsedLine) {
    CStrParser line;
    line.ParseExact("version 1234 2", " ");
    EXPECT_EQ("******", rxlog::MaskedField(line, 1));
    EXPECT_EQ("2", rxlog::MaskedField(line, 2));
    // The line has fields 0 to 2, so an index past the end yields an empty string, not a mask.
    EXPECT_EQ("", rxlog::MaskedField(line, 7));
    CStrParser empty;
    empty.ParseExact("version ", " ");
    EXPECT_EQ("", rxlog::MaskedField(empty, 1)) << "an empty secret stays empty";
    EXPECT_EQ("", rxlog::MaskSecret(""));
    // The mask's length is fixed, so it doesn't reveal the secret's length.
    EXPECT_EQ("******", rxlog::MaskSecret("x"));
}

}  // namespace

/*
 * Drives the scripted plug-in through the host's own adapter and checks both sides: what the fake
 * recorded and what the host got back as results, out values and callbacks. A fixture starts the
 * adapter on the fake's path and opens the same path through PhgFake, so calls made by the one can
 * be scripted and inspected by the other. Host callbacks copy what they receive into the global
 * gSeen, which is never cleared, so tests that expect exact counts need it empty at the start. One
 * fixture uses the recording mode, the other the automatic mode, in which a worker thread answers.
 */
#include "testkit/phg_fake.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <type_traits>

#include "devutil/phg_adapter.h"
#include "postbox/postbox.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"

namespace {

using testkit::OnNamedThread;
using testkit::PhgFake;

// What a callback of the host was given, and on which thread.
struct Seen {
    // Guards both vectors, since callbacks may arrive on a thread other than the test's.
    std::mutex mutex;
    // Grows in step with data: the same index in both belongs to one Note.
    std::vector<std::string> threads;
    std::vector<std::vector<unsigned char>> data;

    // Copies the bytes, because a callback's data need not outlive the call.
    void Note(const void* bytes, size_t length) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        const auto* first = static_cast<const unsigned char*>(bytes);
        std::lock_guard lock(mutex);
        threads.emplace_back(name);
        data.emplace_back(first, first + length);
    }
    // Once the expected count is reached, the tests read the vectors without the lock, which
    // relies on no further callback arriving.
    size_t Count() {
        std::lock_guard lock(mutex);
        return data.size();
    }
};

Seen gSeen;

// Each callback returns a number of its own, 11 to 16, so a test can tell that the right one ran
// and that its result came back through the fake.
int OnTilt(TiltStat_tag* stat) {
    gSeen.Note(stat, sizeof *stat);
    return 11;
}
// Leaves two entries, the code and then the data, so later indices shift by two for each call.
int OnProgress(int code, char* data, int length) {
    gSeen.Note(&code, sizeof code);
    gSeen.Note(data, static_cast<size_t>(length));
    return 12;
}
// Also leaves two entries. It reads four bytes whatever size is announced, so the sender must
// supply at least four.
int OnTransfer(unsigned long id, int, const void* data) {
    gSeen.Note(&id, sizeof id);
    gSeen.Note(data, 4);
    return 13;
}
int OnFrame(const FrameData_t* frame) {
    gSeen.Note(frame, sizeof *frame);
    return 14;
}
int OnGroup(const ImageGroupInfo_t* group) {
    gSeen.Note(group, sizeof *group);
    return 15;
}
int OnImageInfo(unsigned int time, unsigned char) {
    gSeen.Note(&time, sizeof time);
    return 16;
}

// A value of every parameter type the entries take.
template <class T>
T Sample() {
    if constexpr (std::is_arithmetic_v<T>) {
        return T(7);
    } else if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
        return nullptr;
    } else {
        // Zeroed storage keeps the fake's reads in bounds: texts are empty, counts are 0 and pixel
        // pointers are null. Thirty-two elements also cover the 16 doubles that GetTargetPose
        // reads. It is static, so the pointer stays valid after the return.
        static std::array<std::remove_cv_t<std::remove_pointer_t<T>>, 32> storage{};
        return storage.data();
    }
}

template <class Entry>
struct SampleCall;
// Takes the parameter types out of the entry's function pointer type, so each wrapper is called
// with arguments of the entry's own types and no hand-written list is needed.
template <class R, class... P>
struct SampleCall<R (*)(P...)> {
    template <class Wrapper>
    static int With(Wrapper&& wrapper) {
        return wrapper(Sample<P>()...);
    }
};

struct WrapperRow {
    const char* entry;
    // The wrapper of such an entry is expected to return 0 whatever is scripted.
    bool voidEntry;
    // Added to 100 to script a result that points back to its row.
    int lookup;
    std::function<int(CPhgAdapter&)> call;
};

// Every adapter wrapper of the entry list, called with sample arguments.
std::vector<WrapperRow> EveryWrapper() {
    // Built from the same list that generates the fake's entries, so an entry added there gets its
    // row without a change here.
    return {
#define PHG_WRAPPER_ROW(name, result, params, args, lookup, wrapper)                        \
    WrapperRow{#name, std::is_void_v<result>, lookup, [](CPhgAdapter& adapter) {            \
                   return SampleCall<decltype(&PhgLib##name)>::With(                        \
                       [&](auto... values) { return adapter.PtrPhgLib##name(values...); }); \
               }},
        PHG_LIB_ENTRIES(PHG_WRAPPER_ROW)
#undef PHG_WRAPPER_ROW
    };
}

class PhgFakeTest : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so fake exists before the adapter
    // is started. The library name must be in the environment by the time of Start.
    PhgFakeTest() {
        setenv("VISION_PHG_LIB_NAME", PHG_FAKE_PATH, 1);
        testkit::OutputCapture quiet(STDOUT_FILENO);
        adapter.Start("RTK_LOG");
    }
    ~PhgFakeTest() override {
        // Keeps what the adapter prints while stopping out of the test's output, until the end of
        // the destructor.
        testkit::OutputCapture quiet(STDOUT_FILENO);
        adapter.Stop();
    }

    CPhgAdapter& adapter = *CPhgAdapter::instance();
    PhgFake fake{PHG_FAKE_PATH};
};

TEST_F(PhgFakeTest, EveryAdapterWrapperReachesItsEntryWithItsScriptedResult) {
    const std::vector<WrapperRow> rows = EveryWrapper();
    // Guards against entries dropping out of the list unnoticed; the number here and the one near
    // the end of the test change with the list.
    ASSERT_EQ(32u, rows.size());
    for (const WrapperRow& row : rows) {
        // All results are scripted before the first call, so a wrapper that reached a neighbouring
        // entry would come back with that entry's number.
        fake.SetResult(row.entry, 100 + row.lookup);
    }
    std::vector<std::string> expectedOrder;
    for (const WrapperRow& row : rows) {
        EXPECT_EQ(row.voidEntry ? 0 : 100 + row.lookup, row.call(adapter)) << row.entry;
        EXPECT_EQ(1, fake.Calls(row.entry)) << row.entry;
        expectedOrder.emplace_back(row.entry);
    }
    // Compares the whole sequence, so a wrapper that made an extra call to another entry would
    // fail here too.
    EXPECT_EQ(expectedOrder, fake.CallOrder());
    EXPECT_EQ(32, fake.Calls());
    fake.ClearCalls();
    EXPECT_EQ(0, fake.Calls());
}

// Goes through the kinds of argument that Capture treats differently: counted double arrays,
// numbers, callbacks, texts, output buffers, records of variable length and null pointers.
TEST_F(PhgFakeTest, InputsAreRecordedAsTheLibraryReceivedThem) {
    const TiltCalibReq_t request{5, {}, {1.5, -2.5, 3.25}};
    adapter.PtrPhgLibCalibStart(&request, 10, OnProgress);
    EXPECT_EQ(1.5, (fake.ArgAs<std::array<double, 3>>("CalibStart", 0, 0)[0]));
    EXPECT_EQ(3.25, (fake.ArgAs<std::array<double, 3>>("CalibStart", 0, 0)[2]));
    // The 5 in the request and the 10 passed beside it reach the entry as the single number 50.
    EXPECT_EQ(50u, fake.ArgAs<unsigned>("CalibStart", 0, 1));
    EXPECT_EQ(OnProgress, fake.ArgAs<PhgCalibProgressCB>("CalibStart", 0, 2));

    double pose[16];
    for (int i = 0; i < 16; ++i) {
        // Every element differs, so finding 15.5 at index 15 shows that all 16 were recorded in
        // place.
        pose[i] = i + 0.5;
    }
    double position[3];
    double attitude[3];
    adapter.PtrPhgLibGetTargetPose(345600, pose, position, attitude);
    EXPECT_EQ(345600u, fake.ArgAs<unsigned>("GetTargetPose", 0, 0));
    EXPECT_EQ(15.5, (fake.ArgAs<std::array<double, 16>>("GetTargetPose", 0, 1)[15]));
    // The buffer was not null, so the argument is present but empty, unlike the null pointer
    // checked at the end.
    EXPECT_EQ(0u, fake.Arg("GetTargetPose", 0, 2)->size()) << "an output buffer records nothing";

    CameraParameters parameters{};
    adapter.PtrPhgLibCalibCamera("mark.yaml", "calib_f_1.bag", "phg_init_f.yaml", &parameters);
    EXPECT_EQ("mark.yaml", fake.ArgText("CalibCamera", 0, 0));
    EXPECT_EQ("calib_f_1.bag", fake.ArgText("CalibCamera", 0, 1));
    EXPECT_EQ("phg_init_f.yaml", fake.ArgText("CalibCamera", 0, 2));

    FusionData_tag fusion{};
    fusion.count = 2;
    fusion.tow_ms = 123456;
    adapter.PtrPhgLibSetFusionData(&fusion);
    // 88 bytes precede the samples and each takes 32, so a count of 2 records 152 bytes and not
    // the whole array.
    EXPECT_EQ(88u + 2 * 32, fake.Arg("SetFusionData", 0, 0)->size());
    EXPECT_EQ(123456u, fake.ArgAs<FusionData_tag>("SetFusionData", 0, 0).tow_ms);

    // Room for a 176-byte head and three entries of 368 bytes, 1280 in all. The bytes are laid out
    // by hand because the group is longer than a record with a single image.
    std::vector<unsigned char> group(176 + 3 * 368, 0);
    // Sets the image count, from which the fake derives how much to record.
    group[2] = 3;
    adapter.PtrPhgLibOpenOldImageGroup(reinterpret_cast<const ImageGroupInfo_t*>(group.data()));
    EXPECT_EQ(group, fake.Arg("OpenOldImageGroup", 0, 0));

    adapter.PtrPhgLibSetHwCfg(nullptr);
    // Checked first because an argument comes back empty both for a null pointer and for a call
    // that was never made.
    EXPECT_EQ(1, fake.Calls("SetHwCfg"));
    EXPECT_FALSE(fake.Arg("SetHwCfg", 0, 0)) << "a null pointer";
    EXPECT_FALSE(fake.Arg("SetHwCfg", 1, 0)) << "no such call";
}

TEST_F(PhgFakeTest, PixelsAreKeptForTheLatestImageOnly) {
    // 4 x 2 pixels at three bytes each make 24; the second image, 2 x 2, makes 12.
    const unsigned char first[24] = {1, 2, 3};
    const unsigned char second[12] = {9, 8, 7};
    const ImageData_t image1{1000, first, 4, 2, 16, {}};
    const ImageData_t image2{1100, second, 2, 2, 16, {}};
    adapter.PtrPhgLibSetImageData(&image1);
    ASSERT_EQ(32u + 24, fake.Arg("SetImageData", 0, 0)->size());
    EXPECT_EQ(1, fake.Arg("SetImageData", 0, 0)->at(32)) << "the pixels follow the record";
    adapter.PtrPhgLibSetImageData(&image2);
    // The second call cut the first back to its 32-byte record, whose fields can still be read.
    EXPECT_EQ(32u, fake.Arg("SetImageData", 0, 0)->size());
    EXPECT_EQ(1000u, fake.ArgAs<ImageData_t>("SetImageData", 0, 0).time_ms);
    ASSERT_EQ(32u + 12, fake.Arg("SetImageData", 1, 0)->size());
    // Byte 32 is the first pixel byte, so 33 is the second, which is 8.
    EXPECT_EQ(8, fake.Arg("SetImageData", 1, 0)->at(33));
}

TEST_F(PhgFakeTest, CallsKnowTheirThread) {
    // The fake notes the name of the thread that enters it, so the call itself has to run on the
    // named thread.
    OnNamedThread("CameraFileW", [&] { return adapter.PtrPhgLibReset(); });
    adapter.PtrPhgLibReset();
    EXPECT_EQ("CameraFileW", fake.Thread("Reset", 0));
    EXPECT_NE("CameraFileW", fake.Thread("Reset", 1));
    // Only calls 0 and 1 exist; a missing call gives an empty name.
    EXPECT_EQ("", fake.Thread("Reset", 2));
}

TEST_F(PhgFakeTest, ResultsInOrderTheLastRepeatingAndByKey) {
    // The first call takes the 1 off the queue; the 0 is then the last one left and repeats.
    fake.SetResults("MemoryTransferGetType", {1, 0});
    EXPECT_EQ(1, adapter.PtrPhgLibMemoryTransferGetType(5));
    EXPECT_EQ(0, adapter.PtrPhgLibMemoryTransferGetType(5));
    EXPECT_EQ(0, adapter.PtrPhgLibMemoryTransferGetType(5));

    fake.SetResults("MemoryTransferGetDataID", {-1});
    // The key is the entry's first argument: 9 finds its own result, while 8 falls back to the
    // queued -1.
    fake.SetResultFor("MemoryTransferGetDataID", 9, 345600100);
    EXPECT_EQ(345600100, adapter.PtrPhgLibMemoryTransferGetDataID(9));
    EXPECT_EQ(-1, adapter.PtrPhgLibMemoryTransferGetDataID(8));
    // An empty list clears the queue, so key 8 gets the default 0. The result kept for key 9 is
    // not affected.
    fake.SetResults("MemoryTransferGetDataID", {});
    EXPECT_EQ(0, adapter.PtrPhgLibMemoryTransferGetDataID(8));
    EXPECT_EQ(0, adapter.PtrPhgLibReset()) << "unscripted";
}

TEST_F(PhgFakeTest, OutValuesAreWrittenThroughThePointers) {
    // The fake cannot know the size of a double buffer and writes all the scripted bytes, here 24,
    // so the array passed must hold them.
    fake.SetOut("GetGnssExtrinsics", 0, std::array<double, 3>{0.1, -0.2, 1.3});
    double extrinsics[3] = {};
    EXPECT_EQ(0, adapter.PtrPhgLibGetGnssExtrinsics(extrinsics));
    EXPECT_EQ(-0.2, extrinsics[1]);

    CameraParameters calibrated{};
    calibrated.width = 1920;
    calibrated.extrinsics[15] = 1;
    fake.SetOut("CalibCamera", 3, calibrated);
    // Out values are written whatever the result is, so a failing code can be tested together with
    // filled parameters.
    fake.SetResult("CalibCamera", -2);
    CameraParameters result{};
    EXPECT_EQ(-2, adapter.PtrPhgLibCalibCamera("m", "r", "i", &result));
    EXPECT_EQ(1920, result.width);
    EXPECT_EQ(1.0, result.extrinsics[15]);

    fake.SetOut("CheckAccuracyApriltags", 1, 2);
    // Eight doubles are written into a buffer of 400, so index 7 is the last one changed and index
    // 8 keeps its zero.
    fake.SetOut("CheckAccuracyApriltags", 2, std::array<double, 8>{1, 0.1, 0.2, 0.3, 2, 0.4, 0.5, 0.6});
    int count = 100;
    std::array<double, 400> errors{};
    adapter.PtrPhgLibCheckAccuracyApriltags("mark", &count, errors.data());
    EXPECT_EQ(2, count);
    EXPECT_EQ(0.6, errors[7]);
    EXPECT_EQ(0.0, errors[8]);
    // The argument is recorded before the scripted 2 overwrites it.
    EXPECT_EQ(100, fake.ArgAs<int>("CheckAccuracyApriltags", 0, 1)) << "the count the caller passed in";

    // A length of 0 takes the script back, after which the caller's array is left as it was.
    fake.SetOut("GetGnssExtrinsics", 0, nullptr, 0);
    double untouched[3] = {5, 5, 5};
    adapter.PtrPhgLibGetGnssExtrinsics(untouched);
    EXPECT_EQ(5, untouched[0]);
}

TEST_F(PhgFakeTest, CallbacksFireOnTheThreadTheTestPicks) {
    TiltStat_tag stat{};
    // Holds only as long as no tilt callback has been registered in this loaded library.
    EXPECT_EQ(PHG_FAKE_NO_CALLBACK, fake.FireTiltStat(&stat)) << "nothing registered yet";

    adapter.PtrPhgLibRegisterCB(OnTilt);
    const TiltCalibReq_t request{1, {}, {}};
    // The progress callback has no register entry of its own here: the fake picks it up from the
    // arguments of CalibStart.
    adapter.PtrPhgLibCalibStart(&request, 10, OnProgress);
    adapter.PtrPhgLibSetMemoryTransferCB(OnTransfer);
    adapter.PtrPhgLibSetFrameDataCB(OnFrame);
    adapter.PtrPhgLibSetImageGroupInfoCB(OnGroup);
    adapter.PtrPhgLibSetImageInfoCB(OnImageInfo);

    stat.time_ms = 4242;
    int percent = 30;
    const unsigned char pixels[4] = {1, 2, 3, 4};
    const FrameData_t frame{};
    const ImageGroupInfo_t group{};
    // The fake calls the callback directly on the firing thread, so the test decides which thread
    // the host sees.
    EXPECT_EQ(11, OnNamedThread("TiltLib", [&] { return fake.FireTiltStat(&stat); }));
    EXPECT_EQ(12, OnNamedThread("CalibLib", [&] {
                  return fake.FireCalibProgress(1, reinterpret_cast<char*>(&percent), sizeof percent);
              }));
    EXPECT_EQ(13, OnNamedThread("KeyFrameLib", [&] { return fake.FireMemoryTransfer(77, 4, pixels); }));
    EXPECT_EQ(14, fake.FireFrameData(&frame));
    EXPECT_EQ(15, fake.FireImageGroup(&group));
    EXPECT_EQ(16, fake.FireImageInfo(99, 1));

    // One entry each for tilt, frame, group and image info, and two each for progress and
    // transfer: 4 + 4 = 8. Index 0 is the tilt status, 1 and 2 the progress code and data, 3 and 4
    // the transfer id and data.
    ASSERT_EQ(8u, gSeen.Count());
    EXPECT_EQ("TiltLib", gSeen.threads[0]);
    EXPECT_EQ(4242u, reinterpret_cast<const TiltStat_tag*>(gSeen.data[0].data())->time_ms);
    EXPECT_EQ("CalibLib", gSeen.threads[1]);
    // Looks at the lowest byte of the int, which comes first on a little-endian machine; 30 fits
    // in it.
    EXPECT_EQ(30, gSeen.data[2][0]);
    EXPECT_EQ("KeyFrameLib", gSeen.threads[3]);
    EXPECT_EQ(77, gSeen.data[3][0]);

    // Null goes into the same slot as a callback would, so firing finds nothing to call.
    adapter.PtrPhgLibRegisterCB(nullptr);
    EXPECT_EQ(PHG_FAKE_NO_CALLBACK, fake.FireTiltStat(&stat)) << "cleared";
}

TEST_F(PhgFakeTest, PostboxInitCreatesTheRingTowardTheLibraryAndRecordsArrivals) {
    unsigned char message[18] = {};
    // The ring exists only after PostboxInit, so sending before it returns 0 and leaves no
    // arrival.
    EXPECT_EQ(0, sendMessage(POSTBOX_ID_VC, POSTBOX_ID_PHG, 12, sizeof message, message)) << "no ring yet";
    adapter.PtrPhgLibPostboxInit();
    EXPECT_EQ(1, fake.Calls("PostboxInit"));

    const uint32_t request[2] = {1, 5};
    // The message is a 10-byte header followed by these 8 bytes of payload, 18 in all.
    std::memcpy(message + POSTBOX_HEADER_LEN, request, sizeof request);
    EXPECT_EQ(18, sendMessage(POSTBOX_ID_VC, POSTBOX_ID_PHG, 12, sizeof message, message));
    unsigned char off[14] = {};
    // Carries no request but still has 14 - 10 = 4 bytes of payload, which are recorded like any
    // other.
    EXPECT_EQ(14, sendMessage(POSTBOX_ID_VC, POSTBOX_ID_PHG, 0, sizeof off, off));
    // PostboxInit in the fake creates only the ring toward the library, so the opposite direction
    // still has nowhere to send.
    EXPECT_EQ(0, sendMessage(POSTBOX_ID_PHG, POSTBOX_ID_VC, 13, sizeof message, message))
        << "the camera library's ring";

    const std::vector<PhgFake::Arrival> arrivals = fake.Postbox();
    ASSERT_EQ(2u, arrivals.size());
    EXPECT_EQ(12, arrivals[0].type);
    EXPECT_EQ(std::vector<unsigned char>(message + POSTBOX_HEADER_LEN, message + sizeof message), arrivals[0].payload);
    EXPECT_EQ(0, arrivals[1].type);
    EXPECT_EQ(4u, arrivals[1].payload.size());
    // Arrivals add up and are not used up by reading, so a second look returns the same two and no
    // more.
    EXPECT_EQ(2u, fake.Postbox().size()) << "nothing new";
}

// For processes a test cannot reach: answers come by themselves.
class PhgFakeAutomatic : public ::testing::Test {
protected:
    PhgFakeAutomatic() {
        // Must be set before the fake is first entered, as it reads the mode only once. Nothing
        // here unsets it, so later users of the same process inherit it.
        setenv("PHG_FAKE_AUTO", "1", 1);
        setenv("VISION_PHG_LIB_NAME", PHG_FAKE_PATH, 1);
        testkit::OutputCapture quiet(STDOUT_FILENO);
        adapter.Start("RTK_LOG");
    }

    CPhgAdapter& adapter = *CPhgAdapter::instance();
    PhgFake fake{PHG_FAKE_PATH};
};

TEST_F(PhgFakeAutomatic, FusionPacketsGetAValidStatusAndCalibrationsFinish) {
    adapter.PtrPhgLibRegisterCB(OnTilt);
    FusionData_tag fusion{};
    fusion.tow_ms = 345600123;
    fusion.pos[0] = -2148744.5;
    fusion.pos[1] = 4426641.25;
    fusion.pos[2] = 4044656.75;
    EXPECT_EQ(0, adapter.PtrPhgLibSetFusionData(&fusion));
    // The answer comes from the worker after SetFusionData has returned, so the test has to wait
    // for it.
    ASSERT_TRUE(testkit::WaitUntil([] { return gSeen.Count() == 1; }));
    const auto* stat = reinterpret_cast<const TiltStat_tag*>(gSeen.data[0].data());
    EXPECT_EQ(1, stat->valid);
    EXPECT_EQ(345600123u, stat->time_ms);
    // Exact equality is right here because the fake copies the position without any arithmetic.
    EXPECT_EQ(fusion.pos[1], stat->ecef[1]);
    EXPECT_EQ("PhgFakeAuto", gSeen.threads[0]);

    const TiltCalibReq_t request{20, {}, {1, 2, 3}};
    EXPECT_EQ(0, adapter.PtrPhgLibCalibStart(&request, 10, OnProgress));
    // One entry from the tilt status, then two callbacks of two entries each: 1 + 2 x 2 = 5.
    ASSERT_TRUE(testkit::WaitUntil([] { return gSeen.Count() == 5; }));
    EXPECT_EQ(1, gSeen.data[1][0]) << "progress";
    EXPECT_EQ(50, gSeen.data[2][0]);
    EXPECT_EQ(0, gSeen.data[3][0]) << "done";
    ASSERT_EQ(24u, gSeen.data[4].size());
    const auto* angles = reinterpret_cast<const double*>(gSeen.data[4].data());
    EXPECT_EQ(-0.02, angles[1]);
    EXPECT_EQ(0, fake.Calls()) << "nothing is recorded";
}

// The host may go once the library is closed: no answer waiting then, nor
// posted later, reaches it until the library is opened again.
TEST_F(PhgFakeAutomatic, AfterDestroyNothingIsAnsweredUntilTheNextInit) {
    adapter.PtrPhgLibRegisterCB(OnTilt);
    FusionData_tag fusion{};
    const TiltCalibReq_t request{20, {}, {1, 2, 3}};
    // Posts 200 jobs faster than the worker need finish them, so that the close is likely to find
    // some waiting and one under way.
    for (int i = 0; i < 100; ++i) {
        adapter.PtrPhgLibSetFusionData(&fusion);
        adapter.PtrPhgLibCalibStart(&request, 10, OnProgress);
    }
    EXPECT_EQ(0, adapter.PtrPhgLibDestroy(nullptr));
    // The count is final at this point, because Destroy returns only after the running answer has
    // ended and the waiting ones are dropped.
    const size_t answered = gSeen.Count();
    adapter.PtrPhgLibSetFusionData(&fusion);
    adapter.PtrPhgLibCalibStart(&request, 10, OnProgress);
    // Success here means the wait ran its full 200 ms without any new entry.
    EXPECT_FALSE(testkit::WaitUntil([&] { return gSeen.Count() != answered; }, std::chrono::milliseconds(200)))
        << answered << " answers before the close, " << gSeen.Count() << " now";

    const PhgLibInitOptions options{};
    EXPECT_EQ(0, adapter.PtrPhgLibInit(&options));
    adapter.PtrPhgLibSetFusionData(&fusion);
    // Exactly one more entry: the answers dropped at the close and those refused while closed do
    // not come back after Init.
    EXPECT_TRUE(testkit::WaitUntil([&] { return gSeen.Count() == answered + 1; })) << "answered again";
}

}  // namespace

// The correction-service wrappers on the program's own entry points, which
// do nothing: the services start, take GGA sentences and never answer.
#include <gtest/gtest.h>

#include "net/cmcc_sdk.h"
#include "net/qxwz_sdk.h"

namespace {

constexpr const char* kGga = "$GPGGA,020000.00,3101.0,N,12128.0,E,1,12,0.9,10.0,M,8.0,M,,*6B\r\n";

TEST(IdleServices, CmccStartsAndAnswersNothing) {
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    cmcc->SetUserInfo("rover7", "pa55");
    cmcc->SetDeviceId("2231");
    EXPECT_EQ(0, cmcc->Start("120.253.239.161", 8002));
    EXPECT_EQ(1, cmcc->IsStart());
    EXPECT_EQ(0, cmcc->UpdateGGA(kGga));
    EXPECT_STREQ("", cmcc->GetExpire());
    EXPECT_EQ(0, cmcc->Status());
    EXPECT_EQ(0, cmcc->Stop());
    EXPECT_EQ(nullptr, getSdkVersion());
}

TEST(IdleServices, QxwzStartsAndAnswersNothing) {
    CQxwzSdk* qxwz = CQxwzSdk::GetSdkInst();
    qxwz->SetKeyInfo(1, "key", "secret");
    EXPECT_EQ(0, qxwz->Start());
    EXPECT_EQ(1, qxwz->IsStart());
    EXPECT_EQ(0, qxwz->UpdateGGA(kGga));
    EXPECT_EQ(0, qxwz->Status());
    EXPECT_EQ(0, qxwz->Reset());
    EXPECT_EQ(0, qxwz->Stop());
    EXPECT_EQ(nullptr, qxwz_sdk_version());
}

}  // namespace

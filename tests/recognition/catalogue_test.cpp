// The request catalogue: members, display names and the rows behind them.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "recognition/RequestType.h"

namespace {

using pv::TRequestType;

TEST(Catalogue, MembersRoundTripByNameIgnoringCase) {
    static_assert(sizeof(TRequestType) == 1);
    for (int i = 0; i < pv::kRequestTypeCount; ++i) {
        const auto member = static_cast<TRequestType>(i);
        const std::string name(pv::RequestTypeToString(member));
        ASSERT_FALSE(name.empty()) << i;
        EXPECT_EQ(pv::StringToRequestType(name), member) << name;
        std::string upper = name;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(pv::StringToRequestType(upper), member) << upper;
    }
    EXPECT_EQ(pv::RequestTypeToString(TRequestType::general_basic), "general_basic");
    EXPECT_EQ(pv::RequestTypeToString(TRequestType::HK_Macau_exitentrypermit),
              "HK_Macau_exitentrypermit");
    EXPECT_EQ(pv::RequestTypeToString(TRequestType::air_ticket), "air_ticket");
    EXPECT_EQ(static_cast<int>(TRequestType::air_ticket), 32);
}

TEST(Catalogue, UnknownNamesGiveNoMember) {
    for (const char* text : {"", "general basic", "general_basic ", "receipts", "通用文字识别"}) {
        EXPECT_EQ(static_cast<int>(pv::StringToRequestType(text)), 255) << text;
    }
}

TEST(Catalogue, DisplayNamesInListOrder) {
    const auto names = pv::DisplayNames();
    ASSERT_EQ(names.size(), 34u);
    EXPECT_EQ(names[0], "通用文字识别");
    EXPECT_EQ(names[1], "通用文字识别（高精度版）");  // full-width brackets
    EXPECT_EQ(names[14], "通用票据识别");
    EXPECT_EQ(names[15], "表格文字识别");
    EXPECT_EQ(names[16], "通用票据识别");
    EXPECT_EQ(names[26], "VIN码识别");
    EXPECT_EQ(names[33], "行程单识别");
}

TEST(Catalogue, EveryMemberHasExactlyOneDisplayName) {
    std::set<int> members;
    std::set<std::string_view> texts;
    for (const auto& kind : pv::RequestKinds()) {
        const auto* found = pv::FindRequestKind(kind.displayName);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->member, kind.member) << kind.displayName;
        members.insert(static_cast<int>(kind.member));
        texts.insert(kind.displayName);
    }
    EXPECT_EQ(members.size(), 33u);
    EXPECT_EQ(texts.size(), 33u);  // "通用票据识别" stands twice
    const auto kinds = pv::RequestKinds();
    EXPECT_EQ(kinds[14].member, TRequestType::receipt);
    EXPECT_EQ(kinds[16].member, TRequestType::receipt);
    EXPECT_EQ(kinds[15].member, TRequestType::form);
}

TEST(Catalogue, LookupIsExact) {
    EXPECT_EQ(pv::FindRequestKind("通用文字识别 "), nullptr);
    EXPECT_EQ(pv::FindRequestKind("通用文字识别(高精度版)"), nullptr);  // ASCII brackets
    EXPECT_EQ(pv::FindRequestKind("vin码识别"), nullptr);
    EXPECT_EQ(pv::FindRequestKind(""), nullptr);
}

}  // namespace

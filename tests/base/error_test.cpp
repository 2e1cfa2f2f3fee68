#include "base/error.h"

#include <gtest/gtest.h>

namespace pravel {
namespace {

const Error ErrA = Error::sentinel("a_code");
const Error ErrB = Error::sentinel("b_code");

TEST(Error, WrapKeepsExactlyTheInnerIdentity) {
  Error cause = wrap(ErrB, "disk full");
  Error e = wrap(ErrA, cause);
  EXPECT_EQ(e.text(), "a_code: b_code: disk full");
  EXPECT_TRUE(e.is(ErrA));
  // The detail survives only as text: its sentinel is not part of the identity.
  EXPECT_FALSE(e.is(ErrB));
  EXPECT_FALSE(Error().is(ErrA));
  EXPECT_FALSE(ErrA.is(Error()));
}

TEST(Error, SameTextIsNotSameIdentity) {
  Error lookalike = Error::make("a_code");
  EXPECT_EQ(lookalike.text(), ErrA.text());
  EXPECT_FALSE(lookalike.is(ErrA));
}

TEST(Error, JoinKeepsEveryCauseAndSkipsSuccess) {
  EXPECT_FALSE(join({Error(), Error()}));
  Error one = wrap(ErrA, "x");
  EXPECT_TRUE(join({Error(), one}) == one);
  Error j = join({one, Error(), wrap(ErrB, "y")});
  EXPECT_EQ(j.text(), "a_code: x\nb_code: y");
  EXPECT_TRUE(j.is(ErrA));
  EXPECT_TRUE(j.is(ErrB));
}

TEST(Error, PayloadIsFoundThroughWrapping) {
  struct Fields {
    int n;
  };
  Error v = Error::withPayload("validation", ErrA, Fields{3});
  Error outer = Error::withText("outer", v);
  ASSERT_NE(outer.payload<Fields>(), nullptr);
  EXPECT_EQ(outer.payload<Fields>()->n, 3);
  EXPECT_EQ(outer.payload<int>(), nullptr);
  EXPECT_TRUE(outer.is(ErrA));
}

}  // namespace
}  // namespace pravel

// The bookkeeping of one screen saver inhibition whose grant arrives after
// the player has already moved on.
#include "core/session/screen_awake.h"

#include <gtest/gtest.h>

#include <vector>

namespace kinora {
namespace {

using Kind = InhibitBook::Kind;

// Follows one inhibition through its life: asked for, granted, held, released. While a request is
// open or a grant is held, further reports of playback must yield no step, or the system would
// collect inhibitions nobody gives back.
TEST(InhibitBook, OneInhibitionHoweverOftenPlaybackIsReported) {
  InhibitBook book;
  EXPECT_EQ(book.want(true).kind, Kind::inhibit);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(book.want(true).kind, Kind::none) << "while asking";
  EXPECT_EQ(book.granted("41").kind, Kind::none);
  EXPECT_TRUE(book.held());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(book.want(true).kind, Kind::none) << "while held";

  InhibitBook::Step release = book.want(false);
  EXPECT_EQ(release.kind, Kind::release);
  // The release step carries the token from the grant, which the caller needs to end that very
  // inhibition.
  EXPECT_EQ(release.token, "41");
  EXPECT_EQ(book.want(false).kind, Kind::none) << "released once";
  EXPECT_EQ(book.release_all().kind, Kind::none);
}

TEST(InhibitBook, GrantArrivingAfterThePauseIsGivenBack) {
  struct Case {
    const char* name;
    std::vector<bool> wishes_while_asking;
    // The last wish before the answer decides: false, true, true, false ends on false, so the
    // grant goes straight back; false, true ends on true, so it is kept.
    Kind on_grant;
  };
  const Case cases[] = {
      {"paused before the answer", {false}, Kind::release},
      {"paused and playing again", {false, true}, Kind::none},
      {"playing, paused, playing, paused", {false, true, true, false}, Kind::release},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InhibitBook book;
    ASSERT_EQ(book.want(true).kind, Kind::inhibit);
    for (bool wish : c.wishes_while_asking) {
      // A pause cannot be acted on yet because no token exists; the book just remembers it.
      EXPECT_EQ(book.want(wish).kind, Kind::none) << "nothing to release before the answer";
    }
    InhibitBook::Step step = book.granted("/request/7");
    EXPECT_EQ(step.kind, c.on_grant);
    if (c.on_grant == Kind::release) {
      EXPECT_EQ(step.token, "/request/7");
      EXPECT_FALSE(book.held());
      EXPECT_EQ(book.release_all().kind, Kind::none);
    } else {
      EXPECT_TRUE(book.held());
      EXPECT_EQ(book.release_all().token, "/request/7");
    }
  }
}

TEST(InhibitBook, RefusalLeavesNothingHeldAndTheNextPlayAsksAgain) {
  InhibitBook book;
  ASSERT_EQ(book.want(true).kind, Kind::inhibit);
  book.refused();
  EXPECT_FALSE(book.held());
  EXPECT_EQ(book.want(false).kind, Kind::none) << "nothing was granted";
  // The refusal has closed the open request; otherwise this wish would count as still asking and
  // yield none.
  EXPECT_EQ(book.want(true).kind, Kind::inhibit);
}

TEST(InhibitBook, ExitReleasesWhatIsHeldAndALateGrantToo) {
  InhibitBook held;
  held.want(true);
  held.granted("9");
  InhibitBook::Step step = held.release_all();
  EXPECT_EQ(step.kind, Kind::release);
  EXPECT_EQ(step.token, "9");
  EXPECT_FALSE(held.wanted());

  InhibitBook asking;
  asking.want(true);
  // No token is known at this point, so there is nothing to release; the wish is cleared, and the
  // late grant is handed back with its own token.
  EXPECT_EQ(asking.release_all().kind, Kind::none);
  step = asking.granted("10");
  EXPECT_EQ(step.kind, Kind::release) << "granted after the end: not kept";
  EXPECT_EQ(step.token, "10");
}

}  // namespace
}  // namespace kinora
